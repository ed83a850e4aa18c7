// Damaged artifacts get one refusal line from either reader profile, never a crash and
// never an allocation sized by a damaged length: the prefix, header and payload are
// damaged as bytes, the header also as JSON values with its digests kept consistent, so
// the checks behind the digests are reached too. Damage with one right answer (a wrong
// length word, a truncation, a change under a pinned digest) must be refused; damage to
// header text may make another valid header.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "forecast/artifact_container.h"
#include "forecast/artifact_reader.h"
#include "forecast/forecast_test_fixture.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/byte_mutation.h"
#include "test_support/test_support.h"

namespace {

constexpr ArtifactKind kinds[] = {ArtifactKind::checkpoint, ArtifactKind::history};

std::span<const std::uint8_t> byte_view(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::uint64_t header_length(const std::string& bytes) {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n |= std::uint64_t{static_cast<std::uint8_t>(bytes[8 + i])} << (8 * i);
    return n;
}

std::string with_length(std::string bytes, std::uint64_t n) {
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<char>(n >> (8 * i));
    return bytes;
}

// The artifact with bytes [begin, end) replaced; a change inside the header carries the
// length word with it.
std::string spliced(const std::string& original, std::size_t begin, std::size_t end, std::string_view damaged) {
    const std::uint64_t n = header_length(original);
    const std::string bytes = original.substr(0, begin) + std::string(damaged) + original.substr(end);
    return end <= 16 + n ? with_length(bytes, n + damaged.size() - (end - begin)) : bytes;
}

// The artifact with `header` in place of its header.
std::string rebuilt(const std::string& original, std::string_view header) {
    return spliced(original, 16, 16 + header_length(original), header);
}

// What a damaged artifact may get: a decoded value or one refusal line, or only the line,
// perhaps naming its cause.
using Verdict = std::function<testing::AssertionResult(const Result<ForecastArtifact>&)>;

testing::AssertionResult may_decode(const Result<ForecastArtifact>& read) { return is_value_or_one_line(read); }

testing::AssertionResult must_refuse(const Result<ForecastArtifact>& read) {
    if (read) return testing::AssertionFailure() << "accepted";
    return is_one_line_refusal(read.error());
}

// A refusal by the check that owns the damage. The reader checks in a fixed order and
// several checks would refuse most damage, so a refusal alone does not show that the
// first of them is still there.
Verdict refused_by(std::string cause) {
    return [cause](const Result<ForecastArtifact>& read) {
        testing::AssertionResult refused = must_refuse(read);
        if (!refused || read.error().find(cause) != std::string::npos) return refused;
        return testing::AssertionFailure() << "refused, not by \"" << cause << "\": " << read.error();
    };
}

// Both steps of the in-memory reader: the contract it carries, then the decode against it.
// A refusal of the first step is judged as one of the second.
void expect_decoded(const std::string& bytes, ArtifactKind kind, const Verdict& verdict) {
    const Result<PeekedForecastContract> peeked = peek_forecast_contract(byte_view(bytes), kind, "m.bin");
    if (!peeked) {
        EXPECT_TRUE(verdict(Result<ForecastArtifact>(std::unexpected(peeked.error()))));
        return;
    }
    EXPECT_TRUE(verdict(decode_forecast_artifact(byte_view(bytes), kind, "m.bin", peeked->contract)));
}

// Both reader profiles from a file; the checkpoint profile reads history files as a
// wrong magic.
void expect_read(const TempDir& dir, const std::string& bytes, ArtifactKind kind, const Verdict& verdict) {
    const std::string path = (dir / "m.bin").string();
    write_file_bytes(path, bytes);
    const std::string contract_sha256 = forecast_contract_sha256(oracle_fixture().contract);
    EXPECT_TRUE(verdict(read_forecast_artifact(path, kind, contract_sha256))) << "kind-generic profile";
    const Verdict checkpoint_verdict = kind == ArtifactKind::checkpoint ? verdict : Verdict(must_refuse);
    EXPECT_TRUE(checkpoint_verdict(read_forecast_artifact(path, contract_sha256))) << "checkpoint profile";
}

// [begin, end) of the embedded contract's text inside the header: the keys are sorted, so
// the contract digest's key follows it.
std::pair<std::size_t, std::size_t> contract_span(std::string_view header) {
    const std::size_t begin = header.find("\"contract\":{") + std::string_view("\"contract\":").size();
    return {begin, header.find(",\"contract_sha256\":")};
}

// Anything may be hit here, header text included, and a header changed into another valid
// one may be read: a decoded value or one refusal line.
TEST(ArtifactMutation, DamagedBytesAnywhereDecodeOrRefuseInOneLine) {
    const TempDir dir;
    std::uint64_t seed = 101;
    for (const ArtifactKind kind : kinds) {
        const std::string original = encoded_fixture(kind);
        for (const std::string& bytes : mutants(original, seed++, 400)) {
            SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 64)));
            expect_decoded(bytes, kind, may_decode);
        }
        for (const std::string& bytes : mutants(original, seed++, 60))
            expect_read(dir, bytes, kind, may_decode);
    }
}

// A strict prefix cuts the prefix, the header or the payload it declares, and a change
// confined to the payload or to the embedded contract breaks a digest the header pins:
// each has one answer, a refusal. A prefix, and a payload of another length, are refused
// by the size checks before any digest is computed.
TEST(ArtifactMutation, TruncationsAndDigestCoveredDamageRefuseInOneLine) {
    const TempDir dir;
    std::uint64_t seed = 111;
    for (const ArtifactKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::string original = encoded_fixture(kind);
        const std::uint64_t n = header_length(original);
        for (const std::string& bytes : truncations(original, 80)) {
            SCOPED_TRACE(bytes.size());
            const Verdict verdict = refused_by(bytes.size() < 16       ? "is too short for a"
                                               : bytes.size() < 16 + n ? "forecast header length extends past"
                                                                       : "forecast payload has ");
            expect_decoded(bytes, kind, verdict);
            expect_read(dir, bytes, kind, verdict);
        }
        const auto [contract_begin, contract_end] = contract_span(original.substr(16, n));
        ASSERT_LT(contract_begin, contract_end);
        const struct {
            const char* name;
            std::size_t begin, end;
        } regions[] = {{"payload", 16 + n, original.size()}, {"contract", 16 + contract_begin, 16 + contract_end}};
        int round = 0;
        for (const auto& region : regions) {
            const std::string part = original.substr(region.begin, region.end - region.begin);
            for (const std::string& damaged : mutants(part, seed++, 300)) {
                if (damaged == part) continue;
                SCOPED_TRACE(std::string(region.name) + " " + testing::PrintToString(damaged));
                const std::string bytes = spliced(original, region.begin, region.end, damaged);
                const bool resized_payload = region.begin == 16 + n && damaged.size() != part.size();
                const Verdict verdict = resized_payload ? refused_by("forecast payload has ") : must_refuse;
                expect_decoded(bytes, kind, verdict);
                if (round++ % 10 == 0) expect_read(dir, bytes, kind, verdict);
            }
        }
    }
}

// Length words around every boundary of the file and of the integer types; none is the
// real one, so each must be refused, and one past the ceiling or past the file by the
// length checks, before a byte beyond the file is read as header.
TEST(ArtifactMutation, DamagedHeaderLengthWordsRefuseInOneLine) {
    const TempDir dir;
    for (const ArtifactKind kind : kinds) {
        const std::string original = encoded_fixture(kind);
        const std::uint64_t n = header_length(original), size = original.size();
        const std::uint64_t lengths[] = {0,
                                         1,
                                         2,
                                         n - 1,
                                         n + 1,
                                         size - 16,
                                         size - 15,
                                         size,
                                         1048576,
                                         1048577,
                                         0x7fffffffULL,
                                         0xffffffffULL,
                                         0x100000000ULL,
                                         0x7fffffffffffffffULL,
                                         0x8000000000000000ULL,
                                         ~0ULL,
                                         ~0ULL - 15,
                                         ~0ULL - 16};
        for (const std::uint64_t length : lengths) {
            SCOPED_TRACE(length);
            const std::string bytes = with_length(original, length);
            const Verdict verdict = length > forecast_header_max_nbytes
                                        ? refused_by("forecast header length " + std::to_string(length) + " exceeds ")
                                    : length > size - 16 ? refused_by("forecast header length extends past")
                                                         : must_refuse;
            expect_decoded(bytes, kind, verdict);
            expect_read(dir, bytes, kind, verdict);
        }
    }
}

// A flipped digit in an unpinned value (the step, say) gives another valid header, so
// header text may decode.
TEST(ArtifactMutation, DamagedHeaderTextDecodesOrRefusesInOneLine) {
    std::uint64_t seed = 201;
    for (const ArtifactKind kind : kinds) {
        const std::string original = encoded_fixture(kind);
        const std::string header = original.substr(16, header_length(original));
        for (const std::string& text : mutants(header, seed++, 600)) {
            SCOPED_TRACE(text);
            expect_decoded(rebuilt(original, text), kind, may_decode);
        }
    }
}

void collect_leaves(JsonValue& value, std::vector<JsonValue*>& leaves) {
    if (value.kind == JsonKind::array) {
        for (JsonValue& e : value.elements)
            collect_leaves(e, leaves);
    } else if (value.kind == JsonKind::object) {
        for (JsonMember& m : value.members)
            collect_leaves(m.value, leaves);
    } else {
        leaves.push_back(&value);
    }
}

// Values that sit on the edges of sizes, offsets, counts and digests; mostly of the kind
// the replaced value had, so that the type checks pass and the range checks are reached.
JsonValue edge_value(const JsonValue& old, MutationRng& rng) {
    static const char* const numbers[] = {"0",
                                          "1",
                                          "2",
                                          "3",
                                          "4",
                                          "7",
                                          "16",
                                          "4096",
                                          "1048577",
                                          "4294967295",
                                          "4294967296",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "-1",
                                          "-9223372036854775808",
                                          "-9223372036854775809",
                                          "1.5",
                                          "1e+300"};
    static const char* const strings[] = {"",
                                          "x",
                                          "float32",
                                          "int64",
                                          "f64",
                                          "u64",
                                          "i64",
                                          "bool",
                                          "0000000000000000",
                                          "7ff0000000000000",
                                          "fff8000000000001",
                                          "ffffffffffffffff",
                                          "array:th",
                                          "component:zeta"};
    const std::size_t pick = rng.below(8);
    if (old.kind == JsonKind::number && pick < 6) return json_number_text(numbers[rng.below(std::size(numbers))]);
    if (old.kind == JsonKind::string && pick < 3) return json_string(strings[rng.below(std::size(strings))]);
    if (old.kind == JsonKind::string && pick < 6) {
        std::string text = old.text;
        if (!text.empty()) text[rng.below(text.size())] = "0af9-_.:"[rng.below(8)];
        return json_string(text);
    }
    switch (rng.below(4)) {
        case 0:
            return json_number_text(numbers[rng.below(std::size(numbers))]);
        case 1:
            return json_string(strings[rng.below(std::size(strings))]);
        case 2:
            return json_array({json_number_text("1")});
        default:
            return rng.below(2) ? json_null() : json_bool(true);
    }
}

// One to three header values replaced, then the contract digest made to agree again, so
// the reader checks the values themselves; a replaced unpinned value may still be read.
TEST(ArtifactMutation, DamagedHeaderValuesDecodeOrRefuseInOneLine) {
    const TempDir dir;
    MutationRng rng{301};
    for (const ArtifactKind kind : kinds) {
        const std::string original = encoded_fixture(kind);
        const JsonValue header = *parse_canonical_json(original.substr(16, header_length(original)));
        for (int i = 0; i < 800; ++i) {
            JsonValue changed = header;
            // Half the rounds leave the contract alone: it is most of the header.
            const bool keep_contract = rng.below(2) == 0;
            std::vector<JsonValue*> leaves;
            for (JsonMember& m : changed.members) {
                if (!keep_contract || m.key != "contract") collect_leaves(m.value, leaves);
            }
            for (std::size_t r = 1 + rng.below(3); r > 0; --r) {
                JsonValue& leaf = *leaves[rng.below(leaves.size())];
                leaf = edge_value(leaf, rng);
            }
            for (JsonMember& m : changed.members) {
                if (m.key == "contract_sha256") {
                    const JsonValue* contract = *json_require_key(changed, "contract");
                    m.value = json_string(sha256_hex(json_to_canonical_string(*contract)));
                }
            }
            const std::string bytes = rebuilt(original, json_to_canonical_string(changed));
            SCOPED_TRACE(json_to_canonical_string(changed));
            expect_decoded(bytes, kind, may_decode);
            if (i % 40 == 0) expect_read(dir, bytes, kind, may_decode);
        }
    }
}

}  // namespace
