/*
 * Encodes a forecast frame into the parts of an artifact file. The frame is checked against the
 * contract, its clock is checked for readability, and its arrays and blobs are copied into one
 * payload buffer. The payload and each range are then hashed, and a canonical JSON header
 * describing contract, clock, ranges and scalars is built and size-checked. Both entry points
 * share encode_laid_out: one starts from a frame and lays out the payload itself, the other takes
 * a payload the caller laid out and always produces a checkpoint.
 */
#include "forecast/artifact_encoder.h"

#include <bit>
#include <cstring>

#include "base/fatal.h"
#include "base/messages.h"
#include "base/publish_timing.h"
#include "forecast/artifact_encoder_internal.h"
#include "json/json.h"
#include "sha256/sha256.h"

namespace {

// Used when the single payload allocation fails. It states both the requested size and the
// contracted maximum, so the refusal shows how the request compares with the limit.
std::string arena_refusal(std::uint64_t payload_nbytes) {
    return "publishing this frame needs a " + std::to_string(payload_nbytes) +
           "-byte payload arena, which this host did not give back; the contracted maximum is " +
           std::to_string(forecast_payload_max_nbytes) + " bytes";
}

// Sums four bytes per array word plus each blob's byte count, checking every multiply and add. A
// wrap would size the buffer smaller than the copies in lay_out_payload write. Example: arrays of
// 6 and 4 words and one 10-byte blob give 24 + 16 + 10 = 50 bytes.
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

// Writes each word little-endian whatever the host order. On a little-endian host that is the
// memory image, so one memcpy suffices; elsewhere the bytes go out low first. The caller must have
// room for words.size() * 4 bytes at out.
void append_words(std::uint8_t* out, std::span<const std::uint32_t> words) {
    if constexpr (std::endian::native == std::endian::little) {
        // The empty check keeps memcpy from being called with an empty span's data pointer.
        if (!words.empty()) std::memcpy(out, words.data(), words.size() * 4);
    } else {
        for (const std::uint32_t word : words) {
            for (int i = 0; i < 4; ++i)
                *out++ = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
}

struct LaidOutPayload {
    ArtifactBytes payload;
    std::vector<PayloadRange> array_ranges;
    std::vector<PayloadRange> blob_ranges;
};

// Every array's words, then every blob's bytes, in contract order, in one buffer
// allocated once at its final size.
Result<LaidOutPayload> lay_out_payload(const CheckedForecastFrame& checked) {
    const Result<std::uint64_t> payload_nbytes = payload_nbytes_of(checked);
    if (!payload_nbytes) return fail(payload_nbytes.error());
    LaidOutPayload laid_out;
    if (!allocate_artifact_bytes(*payload_nbytes, laid_out.payload)) return fail(arena_refusal(*payload_nbytes));
    const PhaseStart start = start_phase();
    std::uint64_t at = 0;
    // Each range runs from its start offset to the next range's start. Arrays come first, so array
    // i owns range i, and blob j owns range arrays.size() + j once the two lists are joined.
    for (const CheckedArray& array : checked.arrays) {
        const std::uint64_t nbytes = array.carrier->words.size() * std::uint64_t{4};
        append_words(laid_out.payload.data.get() + at, array.carrier->words);
        laid_out.array_ranges.push_back(PayloadRange{at, at + nbytes});
        at += nbytes;
    }
    for (const CheckedBlob& blob : checked.component_blobs) {
        const std::string& bytes = blob.blob->bytes;
        if (!bytes.empty()) std::memcpy(laid_out.payload.data.get() + at, bytes.data(), bytes.size());
        laid_out.blob_ranges.push_back(PayloadRange{at, at + bytes.size()});
        at += bytes.size();
    }
    // Only the copying is timed, because the allocation happened before start_phase.
    record_publish_timing("encode.copy", *payload_nbytes, seconds_since(start));
    return laid_out;
}

// One header entry for an array or blob, giving its name, its byte count, its start offset within
// the payload and the hex digest of its range.
JsonValue payload_entry(std::string_view name, const PayloadRange& range, std::string sha256) {
    return json_object({{"name", json_string(std::string(name))},
                        {"nbytes", json_u64(range.nbytes())},
                        {"offset", json_u64(range.start)},
                        {"sha256", json_string(std::move(sha256))}});
}

// Holds values computed before the header so build_header can place them. contract_json is moved
// out while the header is built, so one HeaderParts can feed only one header.
struct HeaderParts {
    JsonValue contract_json;
    std::string contract_sha256;
    PayloadDigests digests;
    std::uint64_t payload_nbytes = 0;
};

JsonValue build_header(ArtifactKind kind, const ForecastClock& clock, std::span<const CheckedArray> arrays,
                       std::span<const CheckedScalar> scalars, std::span<const CheckedBlob> blobs,
                       std::span<const PayloadRange> ranges, HeaderParts& parts) {
    const ArtifactKindInfo& info = artifact_kind_info(kind);
    std::vector<JsonValue> array_entries, blob_entries, scalar_entries, order;
    // Array i's range and digest sit at index i. payload_order records the same sequence the bytes
    // were laid out in, arrays then blobs.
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
    // Scalars have no payload range and appear only as JSON in the header.
    for (const CheckedScalar& scalar : scalars)
        scalar_entries.push_back(scheduler_scalar_to_json(*scalar.spec, *scalar.value));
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

// The encoder proper, on a payload already laid out (the clock was checked by the caller).
Result<EncodedForecastArtifact> encode_laid_out(ArtifactKind kind, const ForecastContract& contract,
                                                const ForecastClock& clock, std::span<const CheckedArray> arrays,
                                                std::span<const CheckedScalar> scalars,
                                                std::span<const CheckedBlob> blobs, ArtifactBytes payload,
                                                std::vector<PayloadRange> array_ranges,
                                                std::vector<PayloadRange> blob_ranges) {
    // A length mismatch would make build_header read past the range or digest lists, so it stops
    // the program instead of returning an error.
    if (array_ranges.size() != arrays.size() || blob_ranges.size() != blobs.size()) {
        fatal_invariant("encoder ranges do not match the checked carriers");
    }
    HeaderParts parts;
    parts.contract_json = forecast_contract_to_json(contract);
    // The contract digest is taken over the contract's canonical JSON text, which is the same form
    // the header embeds.
    parts.contract_sha256 = sha256_hex(json_to_canonical_string(parts.contract_json));
    // Joining the array ranges and then the blob ranges gives the single index space that
    // build_header expects.
    std::vector<PayloadRange> ranges = std::move(array_ranges);
    ranges.insert(ranges.end(), blob_ranges.begin(), blob_ranges.end());
    parts.payload_nbytes = payload.nbytes;
    // Digests the whole payload and each range in one call. range_sha256s is indexed like ranges.
    parts.digests = hash_payload_and_ranges(payload.view(), ranges, query_available_parallelism());
    EncodedForecastArtifact encoded;
    encoded.facts.contract_sha256 = parts.contract_sha256;
    encoded.facts.payload_sha256 = parts.digests.payload_sha256;
    encoded.header_json = json_to_canonical_string(build_header(kind, clock, arrays, scalars, blobs, ranges, parts));
    // The size can be checked only after serializing, because the header's length depends on
    // names, digests and scalar texts.
    if (encoded.header_json.size() > forecast_header_max_nbytes) {
        return fail("forecast header has " + std::to_string(encoded.header_json.size()) + " bytes; maximum is " +
                    std::to_string(forecast_header_max_nbytes));
    }
    encoded.facts.header_sha256 = sha256_hex(encoded.header_json);
    encoded.facts.model_time_f64_bits = f64_bits_text(clock.model_time_f64_bits);
    encoded.facts.dt_f64_bits = f64_bits_text(clock.dt_f64_bits);
    encoded.header_nbytes = encoded.header_json.size();
    encoded.facts.payload_nbytes = payload.nbytes;
    encoded.facts.artifact_nbytes = forecast_prefix_nbytes + encoded.header_nbytes + encoded.facts.payload_nbytes;
    encoded.facts.array_count = arrays.size();
    encoded.facts.scalar_count = scalars.size();
    encoded.facts.blob_count = blobs.size();
    encoded.facts.step = clock.step;
    encoded.facts.kind = kind;
    encoded.prefix = forecast_envelope_prefix(kind, encoded.header_nbytes);
    // The payload is moved last, after every use of payload.nbytes above.
    encoded.payload = std::move(payload);
    return encoded;
}

// Reuses the reader's own clock check and discards the checked copy, since only its verdict
// matters.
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
    // The frame is checked before anything else, and the clock check runs before the large payload
    // allocation is attempted.
    const Result<CheckedForecastFrame> checked = check_carriers_against_contract(contract, frame);
    if (!checked) return fail(checked.error());
    if (Result<void> r = check_clock_readable(checked->clock); !r) return fail(r.error());
    Result<LaidOutPayload> laid_out = lay_out_payload(*checked);
    if (!laid_out) return fail(laid_out.error());
    return encode_laid_out(kind, contract, checked->clock, checked->arrays, checked->scheduler_scalars,
                           checked->component_blobs, std::move(laid_out->payload), std::move(laid_out->array_ranges),
                           std::move(laid_out->blob_ranges));
}

Result<EncodedForecastArtifact> encode_forecast_artifact(const ForecastContract& contract, const ForecastClock& clock,
                                                         std::span<const CheckedArray> arrays,
                                                         std::span<const CheckedScalar> scheduler_scalars,
                                                         std::span<const CheckedBlob> component_blobs,
                                                         ArtifactBytes payload, std::vector<PayloadRange> array_ranges,
                                                         std::vector<PayloadRange> blob_ranges) {
    // The caller laid out the payload, so only the clock is checked here. The ranges are checked
    // against the carriers only by count, in encode_laid_out.
    if (Result<void> r = check_clock_readable(clock); !r) return fail(r.error());
    return encode_laid_out(ArtifactKind::checkpoint, contract, clock, arrays, scheduler_scalars, component_blobs,
                           std::move(payload), std::move(array_ranges), std::move(blob_ranges));
}
