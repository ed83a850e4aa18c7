#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "scientific/scientific_state.h"

// The sealed initialization directory: one raw little-endian float32 file per coordinate
// and field, then manifest.json. The manifest is written last, so a directory without
// one is incomplete.

struct ManifestArrayEntry {
    std::string name;
    std::string family;   // "coordinate", "base" or "core"
    std::string stagger;  // coordinate stagger text, or "scalar", "u_face", "v_face", "w_face"
    std::string axes;     // "i", "j", "k" or "ijk"
    std::vector<std::pair<std::int32_t, std::int32_t>> bounds;
    std::vector<std::uint64_t> shape;
    std::string path;  // "{name}.f32le", relative to the directory
    std::uint64_t nbytes = 0;
    std::string sha256;
    std::optional<std::string> native_reference_path;  // fields only
    std::optional<std::string> location;               // coordinates only
};

struct InitializationSummary {
    std::string directory;  // as passed in
    std::string manifest_text;
    std::string manifest_sha256;
    std::size_t array_count = 0;
    std::uint64_t array_nbytes = 0;  // manifest.json not counted
};

// The fixed statement of what the sealed product claims, also carried by comparison.json.
extern const std::string_view scientific_claim_limit;

// The little-endian byte image of float32 words, 4 bytes a word.
std::string f32_le_bytes(std::span<const float> words);
// The same image without a copy where the host is little-endian (the words' own memory);
// `scratch` holds it elsewhere.
std::string_view f32_le_image(std::span<const float> words, std::string& scratch);
// SHA-256 hex of f32_le_bytes(words).
std::string f32_le_sha256(std::span<const float> words);

std::string initialization_manifest_text(std::span<const ManifestArrayEntry> entries);

// Creates `directory` (which must not exist) and writes the state into it. Failures read
// "I/O error: {}"; files already written stay, and without manifest.json. A caller that
// already hashed every field's bytes (a comparison does) hands the digests in state order
// so the same bytes are not hashed twice; empty means they are computed here.
Result<InitializationSummary> write_initialization_directory(const ScientificState& state, std::string_view directory,
                                                             std::span<const std::string> field_sha256 = {});
