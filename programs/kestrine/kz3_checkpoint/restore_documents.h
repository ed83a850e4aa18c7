#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/json.h"
#include "kz3_checkpoint/checkpoint_inspect.h"

// The two documents of a restore directory. Neither holds a time, a process id or a path,
// so two restores of one checkpoint write byte-identical files wherever they go.

struct RestoredCarrier {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::string sha256;  // of the bytes exactly as written to the arena file
    std::uint64_t offset_nbytes = 0;
    std::uint64_t nbytes = 0;
};

struct RestoreOutcome {
    std::string checkpoint_artifact_sha256;
    std::string checkpoint_contract_sha256;
    std::string manifest_sha256;
    std::string payload_sha256;
    std::uint64_t manifest_nbytes = 0;
    std::uint64_t payload_nbytes = 0;
    std::uint64_t carrier_count = 0;
    std::uint64_t step = 0;
};

inline constexpr std::string_view restore_arena_file_name = "kz3-carriers.f32le";

// "kz3.forecast-restore-directory/v1"
JsonValue restore_manifest_document(const CheckpointInspection& inspection, std::span<const RestoredCarrier> carriers,
                                    std::uint64_t carrier_count, std::uint64_t arena_nbytes,
                                    std::string_view arena_sha256);

// "kz3.forecast-restore-receipt/v1". Cannot fail.
std::string restore_receipt_json(const RestoreOutcome& outcome);
