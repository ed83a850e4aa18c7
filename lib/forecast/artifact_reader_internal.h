#pragma once

// The steps shared by the two reader profiles.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/owned_descriptor.h"
#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_kind.h"
#include "forecast/artifact_reader.h"
#include "forecast/float32_word_scan.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"

enum class ReaderProfile : std::uint8_t { checkpoint, kind_generic };

// The envelope and the header up to its fixed texts: length, magic, header length,
// canonical JSON, the fifteen keys, the fixed and kind-dependent texts.
struct CheckedHeader {
    JsonValue header;
    std::uint64_t header_nbytes = 0;
};
Result<CheckedHeader> check_artifact_header(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                            std::string_view path);

// The embedded contract: key sets, its canonical digest D, `contract_sha256` equal to D,
// D equal to the expected digest (when one is given), the parse and the reproduce rule.
Result<PeekedForecastContract> pin_embedded_contract(const JsonValue& header,
                                                     std::optional<std::string_view> expected_contract_sha256);

// How the embedded contract is pinned: to a digest the caller knows independently, to a
// contract the caller requires, or both (the kind-generic reader of a file pins the
// digest, then requires the contract it pinned).
struct ContractPin {
    std::optional<std::string_view> expected_sha256;
    const ForecastContract* required = nullptr;
};

// One header entry whose layout passed; its digest is judged once its bytes are hashed.
struct PlannedEntry {
    const JsonValue* entry = nullptr;  // inside the plan's header
    PayloadRange range;                // inside the payload
};

// What the header and the contract say about the payload, settled from the header alone,
// before a byte of the payload is hashed. The planned entries point into `header`: a move
// keeps them valid (the entries are elements of the header's vectors, whose buffers move
// along), a copy would point into the original's, so there is none.
struct PayloadPlan {
    CheckedHeader header;
    ForecastContract contract;
    std::string contract_sha256;
    ForecastClock clock;
    std::vector<SchedulerScalarValue> scheduler_scalars;
    std::uint64_t payload_offset = 0;  // from the start of the file
    std::uint64_t payload_nbytes = 0;
    std::uint64_t array_nbytes = 0;  // the array region at the start of the payload
    std::vector<PlannedEntry> arrays;
    std::vector<PlannedEntry> blobs;
    // The first layout rule broken after the planned entries (an entry, the trailing
    // bytes or the payload order); judged after their digests.
    std::optional<std::string> layout_failure;

    PayloadPlan() = default;
    PayloadPlan(PayloadPlan&&) = default;
    PayloadPlan& operator=(PayloadPlan&&) = default;
    PayloadPlan(const PayloadPlan&) = delete;
    PayloadPlan& operator=(const PayloadPlan&) = delete;
};
static_assert(!std::is_copy_constructible_v<PayloadPlan> && !std::is_copy_assignable_v<PayloadPlan>);

// Every check up to the payload's digests, in the profile's order, on artifact bytes of
// which at least the prefix and the header have landed: envelope and header, the contract
// pin, clock, scalars, payload size, array total and the entry layout.
Result<PayloadPlan> plan_artifact_payload(std::span<const std::uint8_t> bytes, ArtifactKind kind, std::string_view path,
                                          ReaderProfile profile, const ContractPin& pin);

// Whether a plan can be made from the first `landed` of `bytes`: the prefix and the
// header it declares (or all there is) have landed.
bool is_header_landed(std::span<const std::uint8_t> bytes, std::uint64_t landed);

// The digests of one verified pass, and what the workers saw of each array's words.
struct PayloadPassDigests {
    std::string artifact_sha256;
    std::string payload_sha256;
    std::string arena_sha256;
    std::vector<std::string> array_sha256s;  // one per planned array
    std::vector<std::string> blob_sha256s;   // one per planned blob
    std::vector<Float32WordScan> array_word_scans;
    std::string worker_failure;  // replaces the entry outcome when set
};

// The digest verdicts in the profile's order, then the result: the carriers as views of
// the buffer it now owns, and the frame check of what was decoded.
Result<ForecastArtifact> assemble_verified_artifact(ArtifactBytes file_bytes, PayloadPlan plan,
                                                    PayloadPassDigests digests, ArtifactKind kind,
                                                    ReaderProfile profile);

// The file checks and the admission: an open descriptor at offset 0, the size and the
// buffer reserved for it, whose payload (as the prefix declares it) starts on a 4-byte
// boundary.
struct AdmittedArtifactFile {
    OwnedDescriptor file;
    std::uint64_t nbytes = 0;
    std::uint64_t declared_payload_offset = 0;  // S - estimate / 2: where the prefix says
    ArtifactBytes buffer;
};
Result<AdmittedArtifactFile> admit_artifact_file(std::string_view path);

// Reads the admitted file while workers hash it as it lands, then verifies it.
// after_block(landed) runs after each block has landed: a seam for tests that change the
// file under the reader.
Result<ForecastArtifact> read_and_verify_artifact(std::string_view path, ArtifactKind kind, ReaderProfile profile,
                                                  const ContractPin& pin,
                                                  const std::function<void(std::uint64_t)>& after_block = {});

// The same on bytes already in memory, copied first into a buffer the result owns.
Result<ForecastArtifact> verify_artifact_in_memory(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                                   std::string_view path, ReaderProfile profile,
                                                   const ContractPin& pin);

// Where the payload of these artifact bytes starts if their prefix is right; 0 when the
// prefix is missing or its header length leaves no payload.
std::uint64_t declared_payload_offset(std::span<const std::uint8_t> bytes);
