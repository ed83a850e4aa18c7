/*
 * Encodes a forecast frame into the parts of an artifact without copying its payload. It checks
 * the carriers against the contract and checks the clock. It then lays out the payload as spans
 * over the carriers' words and the blobs' bytes. encode_pieces computes ranges and digests, builds
 * the canonical JSON header, and fills the facts and envelope prefix. Digests come from a carrier
 * arena's read-time hashes when is_arena_of proves the arrays are that arena's carriers, and
 * otherwise from hashing the pieces. payload_pieces keep viewing the carriers' memory, so that
 * memory must outlive the encoded result.
 */
#include "forecast/artifact_encoder.h"

#include <bit>
#include <cstring>

#include "base/fatal.h"
#include "base/messages.h"
#include "base/publish_timing.h"
#include "forecast/artifact_encoder_internal.h"
#include "forecast/carrier_arena.h"
#include "json/json.h"
#include "sha256/sha256.h"

namespace {

// Sums 4 bytes per array word and then each blob's length, with checked arithmetic. A total past
// 2^64 fails, naming the array or component where it overflowed, and never wraps.
Result<std::uint64_t> payload_nbytes_of(const CheckedForecastFrame& checked) {
    std::uint64_t total = 0;
    for (const CheckedArray& array : checked.arrays) {
        std::uint64_t nbytes = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(array.carrier->words.size()), 4, &nbytes) ||
            __builtin_add_overflow(total, nbytes, &total)) {
            return fail("array " + array.spec->name + " byte count overflows");
        }
    }
    for (const CheckedBlob& blob : checked.component_blobs) {
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(blob.blob->bytes.size()), &total)) {
            return fail("component " + blob.spec->name + " byte count overflows");
        }
    }
    return total;
}

// Every array's words, then every blob's bytes, in contract order: the payload as the
// carriers' own bytes, which are hashed and written where they lie instead of being
// copied into one buffer first.
Result<std::vector<std::span<const std::uint8_t>>> lay_out_payload(const CheckedForecastFrame& checked) {
    const Result<std::uint64_t> payload_nbytes = payload_nbytes_of(checked);
    if (!payload_nbytes) return fail(payload_nbytes.error());
    const PhaseStart start = start_phase();
    // There is one span per array and then one per blob. This order is the payload order, and
    // build_header indexes ranges and digests by it.
    std::vector<std::span<const std::uint8_t>> pieces;
    pieces.reserve(checked.arrays.size() + checked.component_blobs.size());
    for (const CheckedArray& array : checked.arrays)
        pieces.push_back(carrier_bytes(*array.carrier));
    for (const CheckedBlob& blob : checked.component_blobs)
        pieces.push_back(blob_bytes(*blob.blob));
    record_publish_timing("encode.copy", *payload_nbytes, seconds_since(start));
    return pieces;
}

// The range gives both fields: a range [16, 48) writes offset 16 and nbytes 32.
JsonValue payload_entry(std::string_view name, const PayloadRange& range, std::string sha256) {
    return json_object({{"name", json_string(std::string(name))},
                        {"nbytes", json_u64(range.nbytes())},
                        {"offset", json_u64(range.start)},
                        {"sha256", json_string(std::move(sha256))}});
}

// These are computed before the header is built. build_header moves contract_json out, so that
// field must not be read afterwards.
struct HeaderParts {
    JsonValue contract_json;
    std::string contract_sha256;
    PayloadDigests digests;
    std::uint64_t payload_nbytes = 0;
};

// ranges and range_sha256s hold one entry per payload piece. Arrays take the first arrays.size()
// slots, and blob j takes slot arrays.size() + j, so with 3 arrays blob 0 uses ranges[3].
JsonValue build_header(ArtifactKind kind, const ForecastClock& clock, std::span<const CheckedArray> arrays,
                       std::span<const CheckedScalar> scalars, std::span<const CheckedBlob> blobs,
                       std::span<const PayloadRange> ranges, HeaderParts& parts) {
    const ArtifactKindInfo& info = artifact_kind_info(kind);
    std::vector<JsonValue> array_entries, blob_entries, scalar_entries, order;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        array_entries.push_back(payload_entry(arrays[i].spec->name, ranges[i], parts.digests.range_sha256s[i]));
        order.push_back(json_string("array:" + arrays[i].spec->name));
    }
    for (std::size_t j = 0; j < blobs.size(); ++j) {
        const std::size_t index = arrays.size() + j;
        JsonValue entry = payload_entry(blobs[j].spec->name, ranges[index], parts.digests.range_sha256s[index]);
        json_object_add(entry, "schema", json_string(blobs[j].spec->schema));
        blob_entries.push_back(std::move(entry));
        order.push_back(json_string("component:" + blobs[j].spec->name));
    }
    // Scheduler scalars have no payload bytes; they appear only in the header.
    for (const CheckedScalar& scalar : scalars)
        scalar_entries.push_back(scheduler_scalar_to_json(*scalar.spec, *scalar.value));
    // The keys are listed in the same order as forecast_header_keys.
    return json_object({{"arrays", json_array(std::move(array_entries))},
                        {"authority_sha256", json_string(std::string(forecast_authority_sha256()))},
                        {"capability", json_string(std::string(info.capability))},
                        {"claim_limit", json_string(std::string(info.claim_limit))},
                        {"clock", forecast_clock_to_json(clock)},
                        {"component_blobs", json_array(std::move(blob_entries))},
                        {"contract", std::move(parts.contract_json)},
                        {"contract_sha256", json_string(parts.contract_sha256)},
                        {"live_state_wiring", json_string(std::string(forecast_live_state_wiring_text))},
                        {"payload_nbytes", json_u64(parts.payload_nbytes)},
                        {"payload_order", json_array(std::move(order))},
                        {"payload_sha256", json_string(parts.digests.payload_sha256)},
                        {"representation", json_string(std::string(forecast_representation_text))},
                        {"scheduler_scalars", json_array(std::move(scalar_entries))},
                        {"schema", json_string(std::string(info.header_schema))}});
}

// An arena's read-time digests stand for the checked arrays only where the arrays are its
// carriers themselves: the same words at the same addresses, in the same order, each
// hashed. Then the payload starts with the whole arena, back to back.
bool is_arena_of(const CheckedForecastFrame& checked, const CarrierArena& arena) {
    // Any mismatch in counts, or a missing digest, sends the caller to hash the pieces itself.
    if (arena.carriers.size() != checked.arrays.size() || arena.carrier_sha256s.size() != arena.carriers.size()) {
        return false;
    }
    for (std::size_t i = 0; i < arena.carriers.size(); ++i) {
        const std::span<const std::uint32_t> words = checked.arrays[i].carrier->words;
        const std::span<const std::uint32_t> landed = arena.carriers[i].words;
        // This compares identity, not content: equal words at other addresses still fail, so the
        // check costs nothing per word.
        if (words.data() != landed.data() || words.size() != landed.size() || arena.carrier_sha256s[i].empty()) {
            return false;
        }
    }
    return true;
}

// The digests of a payload that starts with the arena: the arrays' from the read, the
// blobs' hashed here, the payload's the arena's stream continued with the blobs.
PayloadDigests payload_digests_after_arena(const CarrierArena& arena,
                                           std::span<const std::span<const std::uint8_t>> pieces) {
    const PhaseStart start = start_phase();
    PayloadDigests digests;
    digests.range_sha256s = arena.carrier_sha256s;
    // Copies the arena's running SHA-256 state, which covers its carriers back to back, so the
    // arena's own state is left as it was.
    Sha256 payload = arena.sha256_state;
    std::uint64_t payload_nbytes = payload.total;
    // Blob pieces come after the arena's carriers, so skipping carriers.size() pieces leaves
    // exactly the blobs. Each blob is hashed twice: once alone for its range digest and once into
    // the payload stream.
    for (const std::span<const std::uint8_t> blob : pieces.subspan(arena.carriers.size())) {
        digests.range_sha256s.push_back(sha256_hex(blob.data(), blob.size()));
        sha256_update(payload, blob.data(), blob.size());
        payload_nbytes += blob.size();
    }
    digests.payload_sha256 = sha256_digest_hex(sha256_finish(payload));
    record_publish_timing("hash.carriers_and_payload", 2 * payload_nbytes, seconds_since(start));
    return digests;
}

// The encoder proper, on the payload pieces (the clock was checked by the caller).
Result<EncodedForecastArtifact> encode_pieces(ArtifactKind kind, const ForecastContract& contract,
                                              const CheckedForecastFrame& checked, const CarrierArena* arena,
                                              std::vector<std::span<const std::uint8_t>> pieces) {
    HeaderParts parts;
    parts.contract_json = forecast_contract_to_json(contract);
    // The contract digest covers the canonical text of the same JSON that goes into the header.
    parts.contract_sha256 = sha256_hex(json_to_canonical_string(parts.contract_json));
    const std::vector<PayloadRange> ranges = payload_ranges_of(pieces);
    // The last range's end is taken as the payload size; with no pieces it is 0.
    parts.payload_nbytes = ranges.empty() ? 0 : ranges.back().end;
    // The arena's digests are used only when the frame names an arena and is_arena_of holds;
    // otherwise every piece is hashed with the host's parallelism.
    parts.digests = arena != nullptr && is_arena_of(checked, *arena)
                        ? payload_digests_after_arena(*arena, pieces)
                        : hash_payload_and_ranges(pieces, query_available_parallelism());
    EncodedForecastArtifact encoded;
    encoded.facts.contract_sha256 = parts.contract_sha256;
    encoded.facts.payload_sha256 = parts.digests.payload_sha256;
    // build_header consumes parts.contract_json, so this has to come after the contract digest
    // above.
    encoded.header_json = json_to_canonical_string(build_header(
        kind, checked.clock, checked.arrays, checked.scheduler_scalars, checked.component_blobs, ranges, parts));
    // The size is checked on the finished header, so the refusal reports its real byte count
    // against the 1048576 limit.
    if (encoded.header_json.size() > forecast_header_max_nbytes) {
        return fail("forecast header has " + std::to_string(encoded.header_json.size()) + " bytes; maximum is " +
                    std::to_string(forecast_header_max_nbytes));
    }
    encoded.facts.header_sha256 = sha256_hex(encoded.header_json);
    encoded.facts.model_time_f64_bits = f64_bits_text(checked.clock.model_time_f64_bits);
    encoded.facts.dt_f64_bits = f64_bits_text(checked.clock.dt_f64_bits);
    encoded.header_nbytes = encoded.header_json.size();
    encoded.facts.payload_nbytes = parts.payload_nbytes;
    // For example, a 200-byte header and a 4096-byte payload give 16 + 200 + 4096 = 4312 bytes.
    encoded.facts.artifact_nbytes = forecast_prefix_nbytes + encoded.header_nbytes + encoded.facts.payload_nbytes;
    encoded.facts.array_count = checked.arrays.size();
    encoded.facts.scalar_count = checked.scheduler_scalars.size();
    encoded.facts.blob_count = checked.component_blobs.size();
    encoded.facts.step = checked.clock.step;
    encoded.facts.kind = kind;
    // The length field carries the header text's byte size, the count a reader uses to find where
    // the payload starts.
    encoded.prefix = forecast_envelope_prefix(kind, encoded.header_nbytes);
    encoded.payload_pieces = std::move(pieces);
    return encoded;
}

// Runs the reader-side clock check and keeps only its error, throwing the parsed clock away.
Result<void> check_clock_readable(const ForecastClock& clock) {
    // A clock no reader accepts would make an artifact that can never be opened again.
    const Result<ForecastClock> checked =
        check_forecast_clock_bits(clock.step, clock.model_time_f64_bits, clock.dt_f64_bits);
    if (!checked) return fail(checked.error());
    return {};
}

}  // namespace

Result<EncodedForecastArtifact> encode_forecast_artifact_of_kind(const ForecastContract& contract,
                                                                 const ForecastFrame& frame, ArtifactKind kind) {
    // The steps run in order: carrier check, clock check, layout, then encode. A failure returns
    // its message unchanged, and no later step runs.
    const Result<CheckedForecastFrame> checked = check_carriers_against_contract(contract, frame);
    if (!checked) return fail(checked.error());
    if (Result<void> r = check_clock_readable(checked->clock); !r) return fail(r.error());
    Result<std::vector<std::span<const std::uint8_t>>> pieces = lay_out_payload(*checked);
    if (!pieces) return fail(pieces.error());
    // frame.arena may be null, in which case encode_pieces hashes the pieces itself.
    return encode_pieces(kind, contract, *checked, frame.arena, std::move(*pieces));
}
