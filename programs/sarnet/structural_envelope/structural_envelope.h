#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/large_bytes.h"
#include "base/result.h"
#include "json/json.h"
#include "sha256/sha256.h"
#include "structural_envelope/plan_grid.h"

// The structural zero-step envelope (.cm1szs, magic "CM1SZS1\0"): a self-test of the model
// port's state layout. A canonical JSON header carries the state plan; ten float32 payloads
// follow, +0.0 on every confirmed-interior word and the quiet NaN 0x7fc00000 everywhere else.
//
//   0      8  magic
//   8      8  header length H, u64 little-endian, at most 65,536
//   16     H  canonical JSON header
//   16+H   P  the ten payloads back to back in plan field order, nothing after them

inline constexpr std::uint64_t structural_envelope_max_nbytes = 67'174'416;
inline constexpr std::uint64_t structural_header_max_nbytes = 65'536;
inline constexpr std::uint64_t structural_prefix_nbytes = 16;
inline constexpr std::string_view structural_array_layout = "<f4 C-order zyx";

struct PayloadRow {
    std::string name;
    std::string sha256;
    std::uint64_t nbytes = 0;
    std::uint64_t offset = 0;  // from the start of the payload region
};

// A decoded envelope. The file's bytes are kept once: the header text and every row's
// bytes are ranges of them, read through the two functions below.
struct StructuralEnvelope {
    LargeBytes file_bytes;
    std::uint64_t header_nbytes = 0;
    std::vector<PayloadRow> rows;
    std::string artifact_sha256;
};

std::string_view structural_header_text(const StructuralEnvelope& envelope);
// Empty where the row lies outside the file (only a hand-edited envelope has such a row).
std::string_view payload_row_bytes(const StructuralEnvelope& envelope, const PayloadRow& row);

// Every check of the format, in order; the first failure is the message.
Result<StructuralEnvelope> decode_structural_envelope(LargeBytes file_bytes);

// Checks the parsed header against the payload region and returns its rows. When
// `artifact_digest` is given it is fed every row's bytes in file order, in the same pass
// as the row's own digest: with the rows proved contiguous it then covers the payload.
Result<std::vector<PayloadRow>> check_structural_header(const JsonValue& header, std::string_view payload,
                                                        Sha256* artifact_digest = nullptr);

// Words are compared as bit patterns: -0.0 and any NaN but 0x7fc00000 are refused.
Result<void> check_sentinel_policy(std::string_view name, std::string_view bytes, const FieldGeometry& geometry);

// The magic, the header length, the header text, then every row's bytes in row order.
std::string encode_structural_envelope(const StructuralEnvelope& envelope);

// Calls `emit` with each range of the encoding in order, without building it.
template <class Emit>
void for_each_encoded_range(const StructuralEnvelope& envelope, Emit&& emit);

// True when the encoding is byte for byte the file the envelope was decoded from.
bool encoding_equals_file(const StructuralEnvelope& envelope);

// Proves the file is exactly the encoding of its own content: canonical header, rows
// contiguous in v1 order, no byte outside the declared payloads.
Result<void> check_canonical_reconstruction(const StructuralEnvelope& envelope);

// The one-line canonical summary printed by `inspect`.
std::string structural_summary_json(const StructuralEnvelope& envelope);

// The 16 bytes in front of a header of this length.
std::string structural_prefix(std::uint64_t header_nbytes);

template <class Emit>
void for_each_encoded_range(const StructuralEnvelope& envelope, Emit&& emit) {
    const std::string prefix = structural_prefix(envelope.header_nbytes);
    emit(std::string_view(prefix));
    emit(structural_header_text(envelope));
    for (const PayloadRow& row : envelope.rows) emit(payload_row_bytes(envelope, row));
}
