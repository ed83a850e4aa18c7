/*
 * Decodes and validates a binary envelope made of an eight-byte magic, an eight-byte little-endian
 * header length, a canonical JSON header and a payload region. The header must hold fixed texts, a
 * state plan that parses and matches its declared digest, and a manifest of ten rows. These rows
 * must lie contiguously in plan-field order, each with a matching hash and the sentinel word
 * layout its plan geometry gives. One artifact digest is built in the same pass: first over the
 * prefix and header, then over each row's bytes as the row is hashed. The resulting
 * StructuralEnvelope owns the file bytes, and its rows locate their ranges in it. That envelope
 * can be re-encoded, compared back against the file, or summarized as JSON.
 */
#include "structural_envelope/structural_envelope.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/little_endian.h"
#include "base/messages.h"
#include "json/json_access.h"
#include "structural_envelope/plan_accessors.h"
#include "structural_envelope/state_plan.h"

namespace {

// The explicit length of 8 makes the trailing zero byte part of the magic, and the comparison
// checks it.
constexpr std::string_view magic{"CM1SZS1\0", 8};
// The words every payload must hold inside and outside its confirmed interior. They are the
// numeric forms of the initialization texts that check_initialization demands in each plan field.
constexpr std::uint32_t interior_word = 0x00000000;
constexpr std::uint32_t outside_word = 0x7fc00000;

// memcpy reads a word at any alignment. The swap on big-endian hosts makes the result the
// little-endian value on every host.
std::uint32_t load_u32_le(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

// Index of the first of `count` words that is not `expected`, or `count`. Blocks of words
// are folded into one difference first, a loop the compiler vectorizes; only a block that
// differs is scanned word by word.
std::size_t first_word_other_than(const char* words, std::size_t count, std::uint32_t expected) {
    // For example, with count 40, the blocks cover words 0 to 31. If word 20 differs, the first
    // loop stops with i at 16 and the second loop returns 20. Words 32 to 39 are always scanned
    // one at a time.
    constexpr std::size_t block_words = 16;
    std::size_t i = 0;
    for (; i + block_words <= count; i += block_words) {
        std::uint32_t differs = 0;
        for (std::size_t k = 0; k < block_words; ++k) differs |= load_u32_le(words + 4 * (i + k)) ^ expected;
        if (differs != 0) break;
    }
    for (; i < count; ++i) {
        if (load_u32_le(words + 4 * i) != expected) return i;
    }
    return count;
}

// Requires five fixed header strings; claim_limit shares its constant with the plan's identity
// check.
Result<void> check_header_texts(const JsonValue& header, std::string_view label) {
    for (const auto& [key, value] : {std::pair{"schema", std::string_view("nimbrel-cm1.structural-zero-step/v1")},
                                     std::pair{"state_schema", std::string_view("nimbrel-cm1.structural-state/v1")},
                                     std::pair{"payload_byte_order", std::string_view("little")},
                                     std::pair{"payload_order", std::string_view("plan-field-order")},
                                     std::pair{"claim_limit", structural_claim_limit}}) {
        if (Result<void> r = require_string_field_equals(header, key, value, label, FixedTextWording::v1_requires); !r)
            return r;
    }
    return {};
}

// The declared value must first be well-formed hex text. It must then equal, exactly, the digest
// of the plan object's canonical re-serialization.
Result<void> check_plan_digest(const JsonValue& header, const JsonValue& plan, std::string_view label) {
    const Result<std::string_view> declared = require_text_member(label, header, "plan_sha256");
    if (!declared) return fail(declared.error());
    if (Result<void> r = check_sha256_text("plan_sha256", *declared, Sha256Wording::hex_digest); !r) return r;
    const std::string computed = sha256_hex(json_to_canonical_string(plan));
    if (*declared == computed) return {};
    return fail("plan_sha256 mismatch: header has " + std::string(*declared) + ", computed " + computed);
}

// Steps a to i of one payload row; `running` is where the row must start.
Result<PayloadRow> check_payload_row(const JsonValue& row_value, std::size_t i, std::uint64_t running,
                                     std::string_view payload, const FieldGeometry& geometry,
                                     Sha256* artifact_digest) {
    constexpr std::string_view label = "payload row";
    // Row i must carry the fixed name of field i, so the manifest order is the plan-field order.
    const std::string_view fixed_name = field_templates[i].name;
    constexpr std::string_view row_keys[] = {"name", "nbytes", "offset", "sha256"};
    if (Result<void> keys = json_object_with_keys(row_value, row_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    const Result<std::string_view> name = require_text_member(label, row_value, "name");
    if (!name) return fail(name.error());
    if (*name != fixed_name) {
        return fail("payload row " + std::to_string(i) + " is " + quoted(*name) + "; fixed v1 order requires " +
                    quoted(fixed_name));
    }
    const std::string row_name(fixed_name);
    const Result<std::uint64_t> nbytes = require_u64_member(label, row_value, "nbytes");
    if (!nbytes) return fail(nbytes.error());
    if (*nbytes != geometry.nbytes) {
        return fail("payload " + row_name + " has " + std::to_string(*nbytes) + " bytes; plan field declares " +
                    std::to_string(geometry.nbytes));
    }
    const Result<std::uint64_t> offset = require_u64_member(label, row_value, "offset");
    if (!offset) return fail(offset.error());
    // Offsets must run contiguously from zero, each row starting where the previous one ended; for
    // example, rows of 400 and 600 bytes must sit at offsets 0 and 400.
    if (*offset != running) {
        return fail("payload " + row_name + " offset is " + std::to_string(*offset) + "; contiguous v1 offset is " +
                    std::to_string(running));
    }
    std::uint64_t end = 0;
    // The end is checked for overflow before it is compared with the payload size, so a huge
    // offset cannot wrap back into range.
    if (__builtin_add_overflow(*offset, *nbytes, &end)) return fail("payload " + row_name + " range overflows u64");
    if (end > payload.size()) return fail("payload " + row_name + " extends beyond the payload region");
    const Result<std::string_view> declared = require_text_member(label, row_value, "sha256");
    if (!declared) return fail(declared.error());
    if (Result<void> r = check_sha256_text("payload " + row_name + " sha256", *declared, Sha256Wording::hex_digest); !r)
        return fail(r.error());

    // The range was just bounded by the payload size, so substr yields exactly nbytes bytes.
    const std::string_view bytes = payload.substr(*offset, *nbytes);
    Sha256 row_digest;
    // With an artifact digest, the row bytes are passed to both digests. The caller passes rows in
    // offset order starting at zero, so the artifact digest sees the payload in file order,
    // directly after the prefix and header.
    if (artifact_digest != nullptr) {
        sha256_update_two(row_digest, *artifact_digest, bytes.data(), bytes.size());
    } else {
        sha256_update(row_digest, bytes);
    }
    const std::string computed = sha256_digest_hex(sha256_finish(row_digest));
    if (*declared != computed) {
        return fail("payload hash mismatch for " + row_name + ": header has " + std::string(*declared) +
                    ", computed " + computed);
    }
    // The sentinel layout is checked only after the hash matches.
    if (Result<void> r = check_sentinel_policy(row_name, bytes, geometry); !r) return fail(r.error());
    return PayloadRow{row_name, std::string(*declared), *nbytes, *offset};
}

}  // namespace

// Returns an empty view when the file is shorter than the prefix. substr clamps a header length
// that runs past the file's end.
std::string_view structural_header_text(const StructuralEnvelope& envelope) {
    const std::string_view file = envelope.file_bytes;
    if (file.size() < structural_prefix_nbytes) return {};
    return file.substr(structural_prefix_nbytes, envelope.header_nbytes);
}

// Returns an empty view when the arithmetic would overflow or the row does not fit inside the
// file.
std::string_view payload_row_bytes(const StructuralEnvelope& envelope, const PayloadRow& row) {
    const std::string_view file = envelope.file_bytes;
    const std::uint64_t payload_start = structural_prefix_nbytes + envelope.header_nbytes;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(payload_start, row.offset, &start) || __builtin_add_overflow(start, row.nbytes, &end) ||
        end > file.size()) {
        return {};
    }
    return file.substr(start, row.nbytes);
}

// Appends the header length as eight bytes, lowest byte first; for example, 300 gives 0x2c, 0x01
// and six zero bytes.
std::string structural_prefix(std::uint64_t header_nbytes) {
    std::string prefix(magic);
    for (int i = 0; i < 8; ++i) prefix.push_back(static_cast<char>(header_nbytes >> (8 * i)));
    return prefix;
}

Result<StructuralEnvelope> decode_structural_envelope(LargeBytes file_bytes) {
    const std::uint64_t n = file_bytes.size();
    // The total size cap is checked before any other field is read.
    if (n > structural_envelope_max_nbytes) {
        return fail("structural zero-step envelope exceeds the " + std::to_string(structural_envelope_max_nbytes) +
                    "-byte v1 size limit");
    }
    if (n < structural_prefix_nbytes) return fail("structural zero-step envelope is truncated");
    if (std::string_view(file_bytes).substr(0, magic.size()) != magic) {
        return fail("structural zero-step magic/version mismatch");
    }
    // The header length sits directly after the magic, and h is capped before it is added to the
    // prefix size.
    const std::uint64_t h = load_u64_le(file_bytes.data() + 8);
    if (h > structural_header_max_nbytes) {
        return fail("JSON header length " + std::to_string(h) + " exceeds the " +
                    std::to_string(structural_header_max_nbytes) + "-byte v1 safety cap");
    }
    if (n < structural_prefix_nbytes + h) return fail("structural zero-step JSON header is truncated");
    const std::string_view header_text = std::string_view(file_bytes).substr(structural_prefix_nbytes, h);
    const Result<JsonValue> header = parse_canonical_json(header_text);
    if (!header) return fail("invalid JSON header: " + header.error());
    // Parsing alone is not enough. The header text must also be byte-identical to its own
    // canonical re-serialization, so extra spacing or a different key order fails here.
    if (json_to_canonical_string(*header) != header_text) {
        return fail("structural zero-step JSON header is not canonical Python sorted-key compact JSON");
    }
    // The artifact digest runs alongside the row digests over the same payload bytes.
    Sha256 artifact_digest;
    // The artifact digest starts with the prefix and header; check_structural_header then appends
    // each payload row.
    sha256_update(artifact_digest, std::string_view(file_bytes).substr(0, structural_prefix_nbytes + h));
    Result<std::vector<PayloadRow>> rows =
        check_structural_header(*header, std::string_view(file_bytes).substr(structural_prefix_nbytes + h),
                                &artifact_digest);
    if (!rows) return fail(rows.error());
    // The envelope is filled in only after every check passes. file_bytes is moved in last, after
    // the views taken of it have been used.
    StructuralEnvelope envelope;
    envelope.artifact_sha256 = sha256_digest_hex(sha256_finish(artifact_digest));
    envelope.header_nbytes = h;
    envelope.rows = std::move(*rows);
    envelope.file_bytes = std::move(file_bytes);
    return envelope;
}

Result<std::vector<PayloadRow>> check_structural_header(const JsonValue& header, std::string_view payload,
                                                        Sha256* artifact_digest) {
    constexpr std::string_view label = "top-level header";
    constexpr std::string_view header_keys[] = {
        "claim_limit", "payload_byte_order", "payload_order",      "payloads", "plan", "plan_sha256",
        "schema",      "state_schema",       "total_payload_bytes"};
    if (Result<void> keys = json_object_with_keys(header, header_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    if (Result<void> r = check_header_texts(header, label); !r) return fail(r.error());
    const Result<const JsonValue*> plan_value = require_member(label, header, "plan");
    if (!plan_value) return fail(plan_value.error());
    // The plan is parsed before its digest is compared, so a malformed plan reports its structural
    // error first.
    const Result<StatePlan> plan = parse_state_plan(**plan_value);
    if (!plan) return fail(plan.error());
    if (Result<void> r = check_plan_digest(header, **plan_value, label); !r) return fail(r.error());
    const std::uint64_t p = payload.size();
    const Result<std::uint64_t> total = require_u64_member(label, header, "total_payload_bytes");
    if (!total) return fail(total.error());
    // The declared total must equal the number of bytes actually present after the header.
    if (*total != p) {
        return fail("total_payload_bytes is " + std::to_string(*total) + ", but the envelope contains " +
                    std::to_string(p) + " bytes");
    }
    const Result<const JsonValue*> payloads_value = require_member(label, header, "payloads");
    if (!payloads_value) return fail(payloads_value.error());
    const Result<std::span<const JsonValue>> payloads = json_as_array(**payloads_value);
    if (!payloads) return fail(payloads.error());
    if (payloads->size() != plan_field_count) {
        return fail("payload manifest has " + std::to_string(payloads->size()) + " rows; v1 requires " +
                    std::to_string(plan_field_count));
    }
    std::vector<PayloadRow> rows;
    rows.reserve(plan_field_count);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < plan_field_count; ++i) {
        // running tells the row where it must begin, and plan->fields[i] supplies its expected
        // geometry.
        Result<PayloadRow> row = check_payload_row((*payloads)[i], i, running, payload, plan->fields[i], artifact_digest);
        if (!row) return fail(row.error());
        // This sum cannot overflow, because check_payload_row has already checked offset plus
        // nbytes.
        running = row->offset + row->nbytes;
        rows.push_back(std::move(*row));
    }
    // Since offsets run contiguously from zero, this check means the rows cover the whole payload
    // and leave no trailing bytes.
    if (running != p) {
        return fail("payload manifest accounts for " + std::to_string(running) + " bytes, not " + std::to_string(p));
    }
    return rows;
}

Result<void> check_sentinel_policy(std::string_view name, std::string_view bytes, const FieldGeometry& geometry) {
    if (bytes.size() != geometry.nbytes) {
        return fail("payload " + std::string(name) + " length changed before sentinel validation");
    }
    const auto [z_extent, y_extent, x_extent] = geometry.shape_zyx;
    const auto [z_slice, y_slice, x_slice] = geometry.slices_zyx;
    // word_count only proves that z times y times x fits in size_t, which keeps the row offsets
    // computed below in range.
    std::size_t word_count = 0;
    if (__builtin_mul_overflow(z_extent, y_extent, &word_count) ||
        __builtin_mul_overflow(word_count, x_extent, &word_count)) {
        return fail("payload " + std::string(name) + " word offset overflows usize");
    }
    const auto violation = [&](std::uint64_t z, std::uint64_t y, std::uint64_t x) {
        return fail("payload " + std::string(name) + " violates the structural sentinel policy at allocated z/y/x " +
                    std::to_string(z) + "/" + std::to_string(y) + "/" + std::to_string(x));
    };
    // Each x row is at most three runs: halo, interior, halo (one halo run off the interior).
    for (std::uint64_t z = 0; z < z_extent; ++z) {
        for (std::uint64_t y = 0; y < y_extent; ++y) {
            // Words run fastest in x, then y, then z; a row starts at 4 times its word index.
            const char* row = bytes.data() + 4 * ((z * y_extent + y) * x_extent);
            // A row whose z or y lies outside the interior slices must consist entirely of outside
            // words.
            const bool crosses_interior =
                z >= z_slice.start && z < z_slice.stop && y >= y_slice.start && y < y_slice.stop;
            if (!crosses_interior) {
                const std::size_t x = first_word_other_than(row, x_extent, outside_word);
                if (x < x_extent) return violation(z, y, x);
                continue;
            }
            // For example, with x_extent 10 and an x slice of 3 to 7, words 0 to 2 must be outside
            // words, 3 to 6 interior words and 7 to 9 outside words. Reported x values are
            // positions in the allocation. This expects start to be no greater than stop, and stop
            // no greater than the extent, on each axis.
            const std::size_t halo_low = first_word_other_than(row, x_slice.start, outside_word);
            if (halo_low < x_slice.start) return violation(z, y, halo_low);
            const std::size_t interior_count = x_slice.stop - x_slice.start;
            const std::size_t interior = first_word_other_than(row + 4 * x_slice.start, interior_count, interior_word);
            if (interior < interior_count) return violation(z, y, x_slice.start + interior);
            const std::size_t high_count = x_extent - x_slice.stop;
            const std::size_t halo_high = first_word_other_than(row + 4 * x_slice.stop, high_count, outside_word);
            if (halo_high < high_count) return violation(z, y, x_slice.stop + halo_high);
        }
    }
    return {};
}

// Two passes: the first sums the range sizes so the string is allocated once, and the second
// appends. Both passes must yield the same ranges.
std::string encode_structural_envelope(const StructuralEnvelope& envelope) {
    std::string bytes;
    std::uint64_t nbytes = 0;
    for_each_encoded_range(envelope, [&](std::string_view range) { nbytes += range.size(); });
    bytes.reserve(nbytes);
    for_each_encoded_range(envelope, [&](std::string_view range) { bytes.append(range); });
    return bytes;
}

// Compares the encoding against the file range by range without building the encoded string.
bool encoding_equals_file(const StructuralEnvelope& envelope) {
    const std::string_view file = envelope.file_bytes;
    std::uint64_t at = 0;
    bool is_equal = true;
    for_each_encoded_range(envelope, [&](std::string_view range) {
        if (!is_equal) return;
        // Written as a subtraction because at never exceeds file.size(), so at plus the range size
        // is never formed and cannot overflow.
        if (range.size() > file.size() - at) {
            is_equal = false;
            return;
        }
        // A row read from the file at its own place is those very bytes: nothing to compare.
        if (!range.empty() && range.data() != file.data() + at) is_equal = std::memcmp(range.data(), file.data() + at, range.size()) == 0;
        at += range.size();
    });
    // Requiring at to equal file.size() rejects an encoding that is shorter than the file.
    return is_equal && at == file.size();
}

Result<void> check_canonical_reconstruction(const StructuralEnvelope& envelope) {
    // Bytes equal to the decoded file have its digest and decode as it just did, so neither
    // is computed again.
    if (!encoding_equals_file(envelope)) return fail("canonical reconstruction is not byte-exact");
    return {};
}

// Keys are written in sorted order at both the top level and in each row. Values are inserted as
// they are, with no escaping, so row names and digests must hold no quote or backslash. The total
// is recomputed from the rows.
std::string structural_summary_json(const StructuralEnvelope& envelope) {
    std::uint64_t total = 0;
    std::string payloads;
    for (const PayloadRow& row : envelope.rows) {
        if (!payloads.empty()) payloads.push_back(',');
        payloads += R"({"name":")" + row.name + R"(","nbytes":)" + std::to_string(row.nbytes) + R"(,"offset":)" +
                    std::to_string(row.offset) + R"(,"sha256":")" + row.sha256 + R"("})";
        total += row.nbytes;
    }
    return R"({"array_layout":")" + std::string(structural_array_layout) + R"(","artifact_sha256":")" +
           envelope.artifact_sha256 + R"(","payload_count":)" + std::to_string(envelope.rows.size()) +
           R"(,"payloads":[)" + payloads +
           R"(],"schema":"nimbrel-cm1.structural-zero-step/v1","state_schema":"nimbrel-cm1.structural-state/v1",)"
           R"("total_payload_bytes":)" +
           std::to_string(total) + "}";
}
