#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "kz3_checkpoint/checkpoint_profile.h"

// What a checkpoint captures: a crop of the 75 x 300 x 300 source domain, under which
// admission, with which microphysics profile.
enum class CaptureAdmission : std::uint8_t { production_full_domain = 0, bounded_corrected_real_proof = 1 };

struct CaptureSelection {
    std::uint64_t crop_origin_y = 0;
    std::uint64_t crop_origin_x = 0;
    std::uint64_t crop_ny = 0;
    std::uint64_t crop_nx = 0;
    CheckpointProfile profile = CheckpointProfile::wsm6;
    CaptureAdmission admission = CaptureAdmission::production_full_domain;
};

// Origin 0,0, 300 x 300 columns, profile 0, production admission: what build and layout seal.
CaptureSelection production_selection();

Result<void> check_capture_domain(const CaptureSelection& selection);

// The configuration document whose canonical SHA-256 is the contract's config_sha256.
JsonValue configuration_document(const CaptureSelection& selection);

// Reads the admission, the crop and the microphysics key back; the caller compares the
// rebuilt document with what it read, which settles every fixed member.
Result<CaptureSelection> parse_configuration_document(const JsonValue& document);
Result<std::array<std::uint64_t, 3>> read_crop_shape(const JsonValue& capture_domain);
Result<CheckpointProfile> profile_from_microphysics(std::string_view key);

JsonValue text_list_to_json(std::span<const std::string_view> texts);
std::string canonical_json_text(const JsonValue& value);
