#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_kind.h"
#include "forecast/float32_word_scan.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// Reads one artifact from disk and verifies every byte of it. Two profiles share the
// steps and differ where their callers rely on different orders and wording:
// - the checkpoint reader (path, expected contract SHA-256): the payload digest is
//   judged before the entry digests, clock and scalar messages come bare;
// - the kind-generic reader (path, kind, expected contract SHA-256): the entry checks
//   come first, clock and scalar messages get "forecast header.clock: " and
//   "forecast header.scheduler_scalars: ", and the embedded contract is compared with
//   the required one.
//
// The file is read once, in large blocks, into one buffer, and hashed as it lands: the
// whole file, the payload, the array region and every entry (each array's words scanned
// too) on scoped workers that are joined before the reader returns.
//
// How the result is meant to be used: a ForecastArtifact owns the artifact file's bytes,
// in one buffer whose payload starts on a 4-byte boundary; its arrays and component
// blobs are views into that buffer. Keep the artifact (it can be moved, not copied) as
// long as any of its carriers is in use.

struct ForecastArtifact {
    PublishedForecastArtifact facts;  // the digests this reader computed and compared
    ForecastContract contract;
    ForecastClock clock;
    std::vector<SchedulerScalarValue> scheduler_scalars;  // contract order
    std::vector<ArrayCarrier> arrays;                     // contract order, views into file_bytes
    std::vector<ComponentBlob> component_blobs;           // contract order, views into file_bytes
    std::vector<std::string> array_sha256s;               // per array, contract order
    std::vector<std::string> blob_sha256s;                // per blob, contract order
    std::vector<Float32WordScan> array_word_scans;        // per array, seen while hashing it
    std::string arena_sha256;                             // all array bytes back to back
    ArtifactBytes file_bytes;                             // the whole file: what the views borrow
};
// The buffer is held by a unique_ptr: a move hands it over and the views stay valid, and
// nothing can copy the views away from it.
static_assert(!std::is_copy_constructible_v<ForecastArtifact> && !std::is_copy_assignable_v<ForecastArtifact>);

// Checkpoint profile.
Result<ForecastArtifact> read_forecast_artifact(std::string_view path, std::string_view expected_contract_sha256);

// Kind-generic profile.
Result<ForecastArtifact> read_forecast_artifact(std::string_view path, ArtifactKind kind,
                                                std::string_view expected_contract_sha256);

// The same steps on artifact bytes already in memory. The decoder copies the bytes into
// a buffer of its own, which the result owns.
struct PeekedForecastContract {
    std::string contract_sha256;
    ForecastContract contract;
};
Result<PeekedForecastContract> peek_forecast_contract(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                      std::string_view path);
Result<ForecastArtifact> decode_forecast_artifact(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                  std::string_view path, const ForecastContract& required_contract);

// The admission estimate: 0 below 16 bytes, else twice the payload that the prefix
// implies; leaves the descriptor at offset 0.
Result<std::uint64_t> estimate_admission_bytes(std::uint64_t file_nbytes, int fd, std::string_view path);
std::string admission_cost_error(std::string_view path, std::uint64_t estimate_nbytes, std::uint64_t file_nbytes);
std::string artifact_read_error(std::string_view path, std::string_view io_error);
std::string array_payload_past_end_error();
std::string payload_order_error_context(std::string_view message);
