#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "child_post_step/pair_family.h"
#include "forecast/artifact_reader.h"
#include "json/json.h"

// The documents of a restore directory and the restore receipt printed on standard
// output. None holds a time, a path or a process id, so two restores of one pair write
// byte-identical files wherever they go.
namespace child_post_step {

inline constexpr std::string_view restored_checkpoint_arena_file = "checkpoint-arena.f32le";
inline constexpr std::string_view restored_history_arena_file = "history-arena.f32le";

// What a restore established: the arena files' digests as written and read back, and the
// digests of the two documents' bytes.
struct RestoreFacts {
    std::string checkpoint_arena_sha256;
    std::string history_arena_sha256;
    std::string manifest_sha256;
    std::string receipt_sha256;
    PairFamily family = PairFamily::real;
    std::uint64_t step = 0;
};

// The arena object of one arena file: the artifact's carriers in contract order with
// their byte counts, running offsets and the digests of their own bytes (the artifact's
// verified array digests), and the file's digest as read back.
JsonValue arena_layout_json(const ForecastArtifact& artifact, std::string_view file, std::string_view arena_sha256);

// The 9-key restore manifest; the digests are copied unchanged.
JsonValue restore_manifest_json(PairFamily family, JsonValue checkpoint_arena, JsonValue history_arena,
                                std::string_view checkpoint_artifact_sha256, std::string_view history_artifact_sha256,
                                std::string_view source_pair_manifest_sha256, std::uint64_t step);

// The 9-key restore receipt written as receipt.json.
JsonValue restore_receipt_json(const RestoreFacts& facts, std::string_view source_pair_manifest_sha256);

// The 8-key printed restore receipt as canonical text, without a line feed.
std::string printed_restore_receipt_text(const RestoreFacts& facts);

}  // namespace child_post_step
