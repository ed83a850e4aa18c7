// read_snapshot: admit the file, check its frame and header form, then prove it against
// the snapshot encoded afresh from a regenerated state.
#include "base/input_file.h"
#include "base/messages.h"
#include "forecast/sealed_envelope.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "snapshot/snapshot_receipt.h"

namespace {

// The exact top-level key set, kept in sorted order: a header with a key more or a key fewer is
// refused with its own key list beside this one.
constexpr std::string_view header_keys[] = {
    "arrays",  "authority_sha256", "byte_order",     "capability",          "claim_limit",
    "clock",   "deferred",         "payload_nbytes", "payload_order",       "payload_sha256",
    "profile", "representation",   "schema",         "source_state_schema",
};
// Every entry of header.arrays must have exactly these keys, also sorted.
constexpr std::string_view array_keys[] = {"bounds", "meaning", "name",  "nbytes",  "offset", "rank",
                                           "role",   "sha256",  "shape", "stagger", "units"};

// Steps 1 to 6 of reading a snapshot, each in its own words.
Result<LargeBytes> read_snapshot_file(std::string_view path) {
    // The texts give the refusals their "snapshot input" wording, such as "snapshot input P is not
    // a regular non-symlink file".
    const InputFileTexts texts = sealed_input_file_texts("snapshot input", "snapshot", path);
    // With the cap at 67371024, a file of 67371025 bytes is refused as "snapshot input has
    // 67371025 bytes; maximum is 67371024".
    const InputSizeCap cap{snapshot_file_max_nbytes, [](std::uint64_t found) {
                               return "snapshot input has " + std::to_string(found) + " bytes; maximum is " +
                                      std::to_string(snapshot_file_max_nbytes);
                           }};
    // The file is refused if its size changes between the metadata preflight and the read, or if
    // the bytes read differ from the expected count.
    const UnchangingSizeTexts size_texts{
        "snapshot size changed during metadata preflight",
        [](std::uint64_t expected, std::uint64_t read) {
            return "snapshot size changed while reading: expected " + std::to_string(expected) + ", read " +
                   std::to_string(read);
        },
    };
    return read_unchanging_input_file(path, texts, cap, size_texts);
}

// Frame and header form, before any regeneration: the header's bytes.
Result<std::string_view> check_frame_and_header(SnapshotKind kind, std::string_view file, std::string_view path) {
    const SnapshotKindInfo& info = snapshot_kind_info(kind);
    // All bytes of the kind's magic, trailing NUL included, form the identifying prefix, and the
    // header is capped at snapshot_header_max_nbytes.
    const SealedEnvelopeFormat format{std::string_view(info.magic.data(), info.magic.size()), info.kind_word,
                                      "snapshot", snapshot_header_max_nbytes};
    // The envelope step refuses a short file, a wrong magic, a header length over the cap or past
    // the end, invalid UTF-8, and JSON that is not canonical sorted-key compact.
    Result<SealedHeader> sealed = sealed_envelope_header(file, format, path);
    if (!sealed) return fail(std::move(sealed.error()));
    const JsonValue& header = sealed->header;
    // The header's raw bytes are kept because read_snapshot compares them, not the parsed value,
    // with the regenerated header.
    const std::string_view header_bytes = sealed->text;
    if (Result<void> keys = json_object_with_keys(header, header_keys, "snapshot header"); !keys) {
        return fail(std::move(keys.error()));
    }
    const Result<const JsonValue*> arrays_member = json_require_key(header, "arrays");
    if (!arrays_member) return fail("snapshot header.arrays: " + arrays_member.error());
    const Result<std::span<const JsonValue>> arrays = json_as_array(**arrays_member);
    if (!arrays) return fail("snapshot header.arrays: " + arrays.error());
    for (const JsonValue& array : *arrays) {
        if (Result<void> keys = json_object_with_keys(array, array_keys, "snapshot array header"); !keys) {
            return fail(std::move(keys.error()));
        }
    }
    // Only these four members are checked as fixed strings here; every other member is decided
    // later by exact byte equality with the regenerated header.
    const std::pair<std::string_view, std::string_view> fixed_texts[] = {
        {"schema", info.schema},
        {"authority_sha256", snapshot_authority_sha256()},
        {"profile", "sealed-product-120x120x40/v1"},
        {"source_state_schema", "nimbrel-cm1.sealed-scientific-initialization/v1"},
    };
    for (const auto& [key, expected] : fixed_texts) {
        if (Result<void> text = require_header_string(header, key, expected); !text)
            return fail(std::move(text.error()));
    }
    // A header that passes every check here may still be refused after regeneration.
    return header_bytes;
}

// The payload against the expected arrays. Equal bytes have the expected digest, so the
// file's payload is hashed only to word a refusal.
Result<void> check_payload(const EncodedSnapshot& expected, std::string_view payload) {
    const std::string kind_word(snapshot_kind_info(expected.kind).kind_word);
    // The size is checked first, so a single appended byte is refused by count, as in 50932573
    // bytes against 50932572.
    if (payload.size() != expected.payload_nbytes) {
        return fail(kind_word + " payload has " + std::to_string(payload.size()) + " bytes; expected " +
                    std::to_string(expected.payload_nbytes));
    }
    bool is_equal = true;
    // The usual path: each expected array compared at its offset, with no hashing at all when
    // every one is equal.
    for (const SnapshotArrayEntry& entry : expected.arrays) {
        if (payload.substr(entry.offset, entry.nbytes) != entry.bytes) {
            is_equal = false;
            break;
        }
    }
    if (is_equal) return {};
    // The digest is computed only once the bytes differ, so that the refusal can name the file's
    // payload digest.
    const std::string payload_sha256 = sha256_hex(payload);
    if (payload_sha256 != expected.payload_sha256) {
        return fail(kind_word + " payload SHA-256 is " + payload_sha256 + "; expected sealed " +
                    expected.payload_sha256);
    }
    // Only a digest collision reaches here: the arrays themselves decide.
    for (const SnapshotArrayEntry& entry : expected.arrays) {
        // Offsets are checked against the payload size before slicing, so no entry reads past its
        // end.
        if (entry.offset > payload.size() || entry.nbytes > payload.size() - entry.offset) {
            return fail("array " + entry.name + " extends past payload");
        }
        if (payload.substr(entry.offset, entry.nbytes) != entry.bytes) {
            return fail("array " + entry.name +
                        " differs from the independently regenerated sealed scientific state even if artifact hashes "
                        "were updated");
        }
    }
    return {};
}

}  // namespace

// Adds the "snapshot header" context, giving refusals such as "snapshot header.schema is X;
// expected Y".
Result<void> require_header_string(const JsonValue& header, std::string_view key, std::string_view expected) {
    return require_string_field_equals(header, key, expected, "snapshot header");
}

Result<SnapshotReceipt> read_snapshot(SnapshotKind kind, std::string_view path) {
    // Steps run from cheapest to dearest: admitting the file, checking the frame and header form,
    // then regenerating and encoding the full state, which every successful form check pays for.
    const Result<LargeBytes> file = read_snapshot_file(path);
    if (!file) return fail(file.error());
    const std::string_view bytes(file->data(), file->size());
    const Result<std::string_view> header = check_frame_and_header(kind, bytes, path);
    if (!header) return fail(header.error());

    const ScientificState state = initialize_scientific_state();
    const Result<EncodedSnapshot> expected = encode_snapshot(kind, state);
    if (!expected) return fail(expected.error());
    const SnapshotKindInfo& info = snapshot_kind_info(kind);
    // Any byte difference from the regenerated header is refused here, including fields that are
    // well-formed but carry another clock, hash or value.
    if (*header != expected->header) {
        return fail(std::string(info.kind_word) + " header does not match the sealed " + std::string(info.capability) +
                    " contract; unknown fields, clocks, geometry, identities, hashes, or coverage are refused");
    }
    // The payload is everything after the fixed prefix and the header, so trailing bytes count as
    // payload and fail the size check.
    const std::string_view payload = bytes.substr(snapshot_prefix_nbytes + header->size());
    if (Result<void> proven = check_payload(*expected, payload); !proven) return fail(proven.error());

    SnapshotReceipt receipt;
    // The artifact digest covers the whole file, prefix and header included, and so matches
    // sha256sum of the file.
    receipt.artifact_sha256 = sha256_hex(bytes);
    receipt.header_sha256 = sha256_hex(*header);
    // The payload was proven equal to the expected arrays, so the expected digest stands for the
    // file's payload.
    receipt.payload_sha256 = expected->payload_sha256;
    receipt.artifact_nbytes = bytes.size();
    receipt.payload_nbytes = payload.size();
    receipt.array_count = expected->arrays.size();
    receipt.kind = kind;
    return receipt;
}
