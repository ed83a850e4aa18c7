// Payload verification: three whole-range SHA-256 workers beside the entry checks on the
// calling thread, which hashes each array and blob where it lies.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/messages.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/forecast_json_internal.h"
#include "forecast/scoped_worker.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// The members each array entry and each component blob entry must have, as checked by
// json_object_with_keys. A blob entry also has a schema.
constexpr std::array<std::string_view, 4> array_entry_keys = {"name", "nbytes", "offset", "sha256"};
constexpr std::array<std::string_view, 5> blob_entry_keys = {"name", "nbytes", "offset", "schema", "sha256"};

// Where each verified entry lies in the payload; the views are made once the buffer is
// final.
struct DecodedEntries {
    // Offsets relative to the payload start, one per contract spec and in spec order, so index i
    // lines up with array_specs[i] and index j with component_blob_specs[j].
    std::vector<PayloadRange> array_ranges;
    std::vector<PayloadRange> blob_ranges;
    // The digests computed while checking each entry, kept for the result so the bytes are not
    // hashed again.
    std::vector<std::string> array_sha256s;
    std::vector<std::string> blob_sha256s;
};

// What verify_artifact_scoped hands to judge_digests: the three worker digests, a worker failure
// message and the entry outcome.
struct VerifiedPayload {
    std::string artifact_sha256;
    std::string payload_sha256;
    std::string arena_sha256;
    std::string worker_failure;  // replaces the entry outcome when set
    Result<DecodedEntries> entries;
};

// Checks `sha256` of one entry against the digest of its bytes; returns the digest.
Result<std::string> check_entry_digest(const JsonValue& entry, std::span<const std::uint8_t> bytes,
                                       std::string_view label) {
    // The entry's stored string must equal this digest text exactly.
    std::string digest = sha256_hex(bytes.data(), bytes.size());
    if (Result<void> r = require_string_field_equals(entry, "sha256", digest, label); !r) return fail(r.error());
    return digest;
}

// The entry list of one category, with as many entries as the contract has specs.
Result<std::span<const JsonValue>> entry_list(const JsonValue& header, std::string_view key, std::string_view context,
                                              std::size_t spec_count, std::string_view what) {
    const Result<std::span<const JsonValue>> entries = json_as_array(checked_member(header, key));
    if (!entries) return with_context(context, entries.error());
    // Entries pair with specs by position, so a missing or extra entry is refused before any entry
    // is examined.
    if (entries->size() != spec_count) {
        return fail("forecast artifact has " + std::to_string(entries->size()) + " " + std::string(what) +
                    "; contract requires " + std::to_string(spec_count));
    }
    return entries;
}

// Entries follow each other without gaps, from payload offset 0.
Result<void> check_contiguous_offset(const JsonValue& entry, std::string_view label, std::string_view category,
                                     const std::string& name, std::uint64_t at) {
    const Result<std::uint64_t> offset = require_u64_field(entry, "offset", label);
    if (!offset) return fail(offset.error());
    // For example, after a 64-byte array at offset 0, the next entry must give offset 64. Both a
    // gap and an overlap fail.
    if (*offset == at) return {};
    return fail("forecast " + std::string(category) + " " + name + " offset is " + std::to_string(*offset) +
                "; expected contiguous " + std::to_string(at));
}

Result<void> verify_arrays(const JsonValue& header, std::span<const std::uint8_t> payload,
                           const ForecastContract& contract, std::uint64_t& at, DecodedEntries& out,
                           std::vector<std::string>& order) {
    constexpr std::string_view label = "forecast array header";
    const Result<std::span<const JsonValue>> entries =
        entry_list(header, "arrays", "forecast arrays", contract.array_specs.size(), "array headers");
    if (!entries) return fail(entries.error());
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const JsonValue& entry = (*entries)[i];
        const ArraySpec& spec = contract.array_specs[i];
        // The checks run in a fixed order (key set, name, offset, size, digest), so the first one
        // that fails supplies the message.
        if (Result<void> r = json_object_with_keys(entry, array_entry_keys, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "name", spec.name, label); !r) return r;
        if (Result<void> r = check_contiguous_offset(entry, label, "array", spec.name, at); !r) return r;
        const Result<std::uint64_t> spec_nbytes = array_spec_nbytes(spec);
        if (!spec_nbytes) return fail(spec_nbytes.error());
        const Result<std::uint64_t> nbytes = require_u64_field(entry, "nbytes", label);
        if (!nbytes) return fail(nbytes.error());
        // An array's size is fixed exactly by its spec, not merely bounded by it.
        if (*nbytes != *spec_nbytes) {
            return fail(std::string(label) + ".nbytes is " + std::to_string(*nbytes) + "; expected " +
                        std::to_string(*spec_nbytes));
        }
        // No bounds test is needed here: nbytes has just been tied to its spec's size, and
        // decode_verified_payload refuses a payload shorter than total_array_nbytes of the specs.
        Result<std::string> digest = check_entry_digest(entry, payload.subspan(at, *nbytes), label);
        if (!digest) return fail(digest.error());
        out.array_ranges.push_back(PayloadRange{at, at + *nbytes});
        out.array_sha256s.push_back(std::move(*digest));
        // order records the layout actually verified, for check_payload_order to compare with the
        // header's payload_order.
        order.push_back("array:" + spec.name);
        // at is shared with verify_blobs, so the blobs continue right after the last array.
        at += *nbytes;
    }
    return {};
}

Result<void> verify_blobs(const JsonValue& header, std::span<const std::uint8_t> payload,
                          const ForecastContract& contract, std::uint64_t& at, DecodedEntries& out,
                          std::vector<std::string>& order) {
    constexpr std::string_view label = "forecast component header";
    const Result<std::span<const JsonValue>> entries =
        entry_list(header, "component_blobs", "forecast component blobs", contract.component_blob_specs.size(),
                   "component blob headers");
    if (!entries) return fail(entries.error());
    for (std::size_t j = 0; j < entries->size(); ++j) {
        const JsonValue& entry = (*entries)[j];
        const ComponentBlobSpec& spec = contract.component_blob_specs[j];
        if (Result<void> r = json_object_with_keys(entry, blob_entry_keys, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "name", spec.name, label); !r) return r;
        if (Result<void> r = require_string_field_equals(entry, "schema", spec.schema, label); !r) return r;
        if (Result<void> r = check_contiguous_offset(entry, label, "component", spec.name, at); !r) return r;
        const Result<std::uint64_t> nbytes = require_u64_field(entry, "nbytes", label);
        if (!nbytes) return fail(nbytes.error());
        // A blob may have any size up to its spec's max_nbytes, including 0.
        if (*nbytes > spec.max_nbytes) {
            return fail("forecast component " + spec.name + " has " + std::to_string(*nbytes) +
                        " bytes; contract maximum is " + std::to_string(spec.max_nbytes));
        }
        // The test subtracts at from the payload size instead of adding at and nbytes, so a huge
        // nbytes cannot overflow.
        if (*nbytes > payload.size() - at) return fail("forecast component " + spec.name + " extends past the payload");
        const std::span<const std::uint8_t> bytes = payload.subspan(at, *nbytes);
        Result<std::string> digest = check_entry_digest(entry, bytes, label);
        if (!digest) return fail(digest.error());
        out.blob_ranges.push_back(PayloadRange{at, at + *nbytes});
        out.blob_sha256s.push_back(std::move(*digest));
        order.push_back("component:" + spec.name);
        at += *nbytes;
    }
    return {};
}

Result<void> check_payload_order(const JsonValue& header, const std::vector<std::string>& expected) {
    // payload_order must be an array of strings. An item that is not a string fails with the
    // payload_order context.
    const Result<std::span<const JsonValue>> items = json_as_array(checked_member(header, "payload_order"));
    if (!items) return fail(payload_order_error_context(items.error()));
    std::vector<std::string> found;
    for (const JsonValue& item : *items) {
        const Result<std::string_view> text = json_as_str(item);
        if (!text) return fail(payload_order_error_context(text.error()));
        found.emplace_back(*text);
    }
    // Whole sequences are compared: same names, same count, same order. For example, a contract
    // with array u and component rng expects exactly ["array:u", "component:rng"].
    if (found == expected) return {};
    return fail("forecast payload order is " + debug_fmt_str_list(std::span<const std::string>(found)) + "; expected " +
                debug_fmt_str_list(std::span<const std::string>(expected)));
}

Result<DecodedEntries> verify_entries(const JsonValue& header, std::span<const std::uint8_t> payload,
                                      const ForecastContract& contract) {
    DecodedEntries decoded;
    std::vector<std::string> order;
    std::uint64_t at = 0;
    // Arrays come first and blobs follow, matching the layout that check_contiguous_offset
    // enforces from offset 0.
    if (Result<void> r = verify_arrays(header, payload, contract, at, decoded, order); !r) return fail(r.error());
    if (Result<void> r = verify_blobs(header, payload, contract, at, decoded, order); !r) return fail(r.error());
    // Every payload byte must belong to an entry. For example, a 100-byte payload whose entries
    // end at 96 fails with 4 trailing bytes.
    if (at != payload.size()) {
        return fail("forecast payload has " + std::to_string(payload.size() - at) +
                    " trailing bytes after the contracted arrays and component blobs");
    }
    // The payload order is checked only after the layout itself has passed.
    if (Result<void> r = check_payload_order(header, order); !r) return fail(r.error());
    return decoded;
}

// The three workers are started before any entry is read and joined in order on every path.
VerifiedPayload verify_artifact_scoped(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> payload,
                                       std::uint64_t array_nbytes, const JsonValue& header,
                                       const ForecastContract& contract) {
    // Each worker gets a closure that holds its own span. The spans point into bytes that outlive
    // the joins below.
    const auto digest_of = [](std::span<const std::uint8_t> range) {
        return [range] { return sha256_hex(range.data(), range.size()); };
    };
    WorkerSlot<std::string> artifact_slot, payload_slot, arena_slot;
    std::jthread artifact_worker = start_worker(artifact_slot, digest_of(bytes));
    std::jthread payload_worker = start_worker(payload_slot, digest_of(payload));
    // The arena is the first array_nbytes of the payload, where all the arrays lie. The caller has
    // already checked that it fits.
    std::jthread arena_worker = start_worker(arena_slot, digest_of(payload.first(array_nbytes)));
    VerifiedPayload verified;
    // Runs on this thread while the workers hash. A failure is stored rather than returned, so the
    // workers are still joined.
    verified.entries = verify_entries(header, payload, contract);
    // All three workers are joined before their slots are read, on success and failure alike.
    artifact_worker.join();
    payload_worker.join();
    arena_worker.join();
    // When several workers fail, only the first in this order is reported.
    if (!artifact_slot.failure.empty()) {
        verified.worker_failure = "forecast artifact SHA-256 worker panicked";
    } else if (!payload_slot.failure.empty()) {
        verified.worker_failure = "forecast payload SHA-256 worker panicked";
    } else if (!arena_slot.failure.empty()) {
        verified.worker_failure = "forecast array SHA-256 worker panicked";
    }
    verified.artifact_sha256 = std::move(artifact_slot.value);
    verified.payload_sha256 = std::move(payload_slot.value);
    verified.arena_sha256 = std::move(arena_slot.value);
    return verified;
}

}  // namespace

namespace {

// Clock and scalars: bare messages for the checkpoint profile, behind the member's
// header path for the kind-generic one.
Result<ForecastClock> read_clock_for(ReaderProfile profile, const JsonValue& header) {
    Result<ForecastClock> clock = read_header_clock(checked_member(header, "clock"));
    // The checkpoint profile returns the reader's message as it is, while the kind-generic profile
    // prefixes the member path.
    if (!clock && profile == ReaderProfile::kind_generic) return with_context("forecast header.clock", clock.error());
    return clock;
}

Result<std::vector<SchedulerScalarValue>> read_scalars_for(ReaderProfile profile, const JsonValue& header,
                                                           const ForecastContract& contract) {
    Result<std::vector<SchedulerScalarValue>> scalars =
        read_header_scheduler_scalars(checked_member(header, "scheduler_scalars"), contract.scheduler_scalar_specs);
    if (!scalars && profile == ReaderProfile::kind_generic) {
        return with_context("forecast header.scheduler_scalars", scalars.error());
    }
    return scalars;
}

// The checkpoint profile judges the payload digest before the entries; the kind-generic
// one reports the first entry fault before the payload digest.
Result<void> judge_digests(ReaderProfile profile, const JsonValue& header, const VerifiedPayload& verified) {
    // A worker failure is reported before any digest or entry fault.
    if (!verified.worker_failure.empty()) return fail(verified.worker_failure);
    const auto payload_digest = [&] {
        return require_string_field_equals(header, "payload_sha256", verified.payload_sha256, "forecast header");
    };
    // For example, with both a wrong payload_sha256 and a bad entry digest, the checkpoint profile
    // reports payload_sha256 and the kind-generic profile reports the entry.
    if (profile == ReaderProfile::checkpoint) {
        if (Result<void> r = payload_digest(); !r) return r;
    }
    if (!verified.entries) return fail(verified.entries.error());
    return payload_digest();
}

}  // namespace

Result<ForecastArtifact> decode_verified_payload(ArtifactBytes file_bytes, const CheckedHeader& checked,
                                                 const ForecastContract& contract, std::string contract_sha256,
                                                 ArtifactKind kind, ReaderProfile profile) {
    const JsonValue& header = checked.header;
    Result<ForecastClock> clock = read_clock_for(profile, header);
    if (!clock) return fail(clock.error());
    Result<std::vector<SchedulerScalarValue>> scalars = read_scalars_for(profile, header, contract);
    if (!scalars) return fail(scalars.error());
    // The payload starts right after the fixed prefix and the header whose length
    // check_artifact_header accepted.
    const std::uint64_t payload_offset = forecast_prefix_nbytes + checked.header_nbytes;
    // The carriers are views of the payload's words: it must start on a 4-byte boundary,
    // which the buffer was laid out for unless the file changed under its first look.
    realign_artifact_bytes(file_bytes, payload_offset);
    const std::span<const std::uint8_t> bytes = std::as_const(file_bytes).view();
    const std::span<const std::uint8_t> payload = bytes.subspan(payload_offset);
    // The header's payload_nbytes must equal the number of bytes that actually follow the header,
    // not merely bound it.
    const Result<std::uint64_t> declared = require_u64_field(header, "payload_nbytes", "forecast header");
    if (!declared) return fail(declared.error());
    if (*declared != payload.size()) {
        return fail("forecast payload has " + std::to_string(payload.size()) + " bytes; header declares " +
                    std::to_string(*declared));
    }
    const Result<std::uint64_t> array_nbytes = total_array_nbytes_reader(contract.array_specs);
    if (!array_nbytes) return fail(array_nbytes.error());
    // This check keeps the arena worker's payload.first(array_nbytes) and the array subspans in
    // verify_arrays inside the payload.
    if (*array_nbytes > payload.size()) return fail(array_payload_past_end_error());
    VerifiedPayload verified = verify_artifact_scoped(bytes, payload, *array_nbytes, header, contract);
    // Nothing is built until the digests and entries have passed, so verified.entries holds a
    // value from here on.
    if (Result<void> r = judge_digests(profile, header, verified); !r) return fail(r.error());
    ForecastArtifact artifact;
    artifact.facts = PublishedForecastArtifact{std::move(contract_sha256),
                                               std::move(verified.artifact_sha256),
                                               sha256_hex(bytes.data() + forecast_prefix_nbytes, checked.header_nbytes),
                                               std::move(verified.payload_sha256),
                                               f64_bits_text(clock->model_time_f64_bits),
                                               f64_bits_text(clock->dt_f64_bits),
                                               bytes.size(),
                                               payload.size(),
                                               contract.array_specs.size(),
                                               contract.scheduler_scalar_specs.size(),
                                               contract.component_blob_specs.size(),
                                               clock->step,
                                               kind};
    artifact.clock = *clock;
    artifact.scheduler_scalars = std::move(*scalars);
    DecodedEntries& entries = *verified.entries;
    for (std::size_t i = 0; i < entries.array_ranges.size(); ++i) {
        const PayloadRange& range = entries.array_ranges[i];
        // Arrays are viewed as 32-bit words in place, which needs the realignment above. For
        // example, a range from 0 to 64 gives 16 words.
        const auto* words = reinterpret_cast<const std::uint32_t*>(payload.data() + range.start);
        artifact.arrays.push_back(ArrayCarrier{contract.array_specs[i].name, {words, range.nbytes() / 4}});
    }
    for (std::size_t j = 0; j < entries.blob_ranges.size(); ++j) {
        const ComponentBlobSpec& spec = contract.component_blob_specs[j];
        const PayloadRange& range = entries.blob_ranges[j];
        artifact.component_blobs.push_back(ComponentBlob{
            spec.name, spec.schema,
            std::string_view(reinterpret_cast<const char*>(payload.data() + range.start), range.nbytes())});
    }
    artifact.array_sha256s = std::move(entries.array_sha256s);
    artifact.blob_sha256s = std::move(entries.blob_sha256s);
    artifact.arena_sha256 = std::move(verified.arena_sha256);
    // The decoded carriers are checked against the contract as the last step, after the views
    // exist.
    const Result<CheckedForecastFrame> frame = check_carriers_against_contract(
        contract, artifact.arrays, artifact.scheduler_scalars, artifact.component_blobs, artifact.clock);
    if (!frame) return fail(frame.error());
    artifact.contract = contract;
    // The bytes move into the result last; the carrier views point into them, so the result owns
    // what it views.
    artifact.file_bytes = std::move(file_bytes);
    return artifact;
}
