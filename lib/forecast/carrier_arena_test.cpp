/*
 * Tests the arena read on a file of 300003 float32 words, and the encoder's use of an arena. The
 * first test covers the whole digest and the carriers as adjacent views of one buffer. It also
 * covers per-carrier digests and word scans, an unhashed carrier and a file that ends early. The
 * second checks that an encoded checkpoint's header and payload digest are the same with no arena,
 * with the arena's own views, and with copies at other addresses.
 */
#include "forecast/carrier_arena.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/owned_descriptor.h"
#include "forecast/artifact_encoder.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Two carriers of a 251-word cycle (the second with a NaN and a -0), and a blob after.
struct ArenaFixture {
    std::vector<std::uint32_t> words;
    std::string bytes;
    ForecastContract contract;
    std::vector<CarrierExtent> layout;
};

ArenaFixture arena_fixture() {
    ArenaFixture f;
    // Every background word is a positive finite pattern from a 251-value cycle; word 200007
    // becomes a NaN and word 250000 a -0, both inside carrier b, which starts at word 200000.
    f.words.resize(300003);
    for (std::size_t i = 0; i < f.words.size(); ++i)
        f.words[i] = 0x3f800000u + static_cast<std::uint32_t>(i % 251);
    f.words[200007] = 0x7fc00001;
    f.words[250000] = 0x80000000;
    f.bytes.assign(reinterpret_cast<const char*>(f.words.data()), f.words.size() * 4);
    const ArraySpec a = *new_array_spec("a", "first", "1", "s", std::vector<std::int32_t>{0, 199999},
                                        std::vector<std::uint64_t>{200000});
    const ArraySpec b = *new_array_spec("b", "second", "1", "s", std::vector<std::int32_t>{0, 100002},
                                        std::vector<std::uint64_t>{100003});
    const ComponentBlobSpec blob = *new_component_blob_spec("c", "kz3.c/v1", 16);
    f.contract = *new_forecast_contract("arena", sha256_hex("c"), sha256_hex("e"), {a, b}, {}, {blob});
    // Byte counts are word counts times 4: 200000 × 4 = 800000 and 100003 × 4 = 400012, so
    // together they cover the whole 1200012-byte file.
    f.layout = {{"a", 800000, true}, {"b", 400012, true}};
    return f;
}

std::expected<CarrierArena, CarrierArenaFailure> read_file(const std::filesystem::path& path,
                                                           std::span<const CarrierExtent> layout) {
    const OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return read_carrier_arena(file.fd, layout);
}

TEST(ReadCarrierArena, LandsTheWordsOnceWithTheirDigestsAndScans) {
    const TempDir dir;
    const ArenaFixture f = arena_fixture();
    write_file_bytes(dir / "arena", f.bytes);
    const auto arena = read_file(dir / "arena", f.layout);
    ASSERT_TRUE(arena.has_value());
    EXPECT_EQ(arena->sha256, sha256_hex(f.bytes));
    ASSERT_EQ(arena->carriers.size(), 2u);
    EXPECT_EQ(arena->carriers[1].name, "b");
    EXPECT_EQ(arena->carriers[1].words.size(), 100003u);
    // Carrier b's view begins exactly 200000 words after a's, so both carriers view the one buffer
    // back to back.
    EXPECT_EQ(arena->carriers[1].words.data(), arena->carriers[0].words.data() + 200000);
    EXPECT_EQ(arena->carrier_sha256s[0], sha256_hex(f.bytes.substr(0, 800000)));
    EXPECT_EQ(arena->carrier_sha256s[1], sha256_hex(f.bytes.substr(800000)));
    EXPECT_EQ(arena->word_scans[0].first_nonfinite, Float32WordScan::none);
    // Scan indices count from the carrier's own first word: the NaN at file word 200007 is b's
    // word 7, and the -0 at 250000 is b's word 50000.
    EXPECT_EQ(arena->word_scans[1].first_nonfinite, 7u);
    EXPECT_EQ(arena->word_scans[1].first_not_positive, 50000u);  // the -0; the NaN's sign bit is clear
    EXPECT_EQ(arena->word_scans[1].first_negative, Float32WordScan::none);

    // A carrier not asked for gets no digest of its own; a file that ends early is told.
    const std::vector<CarrierExtent> unhashed = {{"a", 800000, false}, {"b", 400012, true}};
    // With a's is_hashed false its own digest stays empty, while b's is still computed in the same
    // read.
    EXPECT_EQ(read_file(dir / "arena", unhashed)->carrier_sha256s[0], "");
    // 500000 bytes is less than the 1200012 the layout asks for, so the read reports ended_early
    // rather than a system read error.
    write_file_bytes(dir / "short", f.bytes.substr(0, 500000));
    const auto short_arena = read_file(dir / "short", f.layout);
    ASSERT_FALSE(short_arena.has_value());
    EXPECT_EQ(short_arena.error().fault, CarrierArenaFault::ended_early);
}

TEST(EncodeForecastArtifact, TakesAnArenasDigestsOnlyForItsOwnCarriers) {
    const TempDir dir;
    const ArenaFixture f = arena_fixture();
    write_file_bytes(dir / "arena", f.bytes);
    const auto arena = read_file(dir / "arena", f.layout);
    ASSERT_TRUE(arena.has_value());
    const std::string blob = "blob bytes";
    const ForecastClock clock = *check_forecast_clock(1, 0.5, 0.5);
    // This frame carries no arena pointer, so the encoder hashes the carriers itself, and its
    // result is the reference for the loop below.
    const ForecastFrame hashed{arena->carriers, {}, {{"c", "kz3.c/v1", blob}}, clock, nullptr};
    const auto expected = encode_forecast_artifact_of_kind(f.contract, hashed, ArtifactKind::checkpoint);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    // The words at other addresses (a copy) are not the arena's: they are hashed again.
    const std::vector<std::uint32_t> copy = f.words;
    const std::vector<ArrayCarrier> copies = {{"a", {copy.data(), 200000}}, {"b", {copy.data() + 200000, 100003}}};
    const ForecastFrame with_arena{arena->carriers, {}, {{"c", "kz3.c/v1", blob}}, clock, &*arena};
    const ForecastFrame with_copies{copies, {}, {{"c", "kz3.c/v1", blob}}, clock, &*arena};
    // Both frames must give the reference header and a payload digest over the carrier words
    // followed by the blob bytes.
    for (const ForecastFrame* frame : {&with_arena, &with_copies}) {
        const auto encoded = encode_forecast_artifact_of_kind(f.contract, *frame, ArtifactKind::checkpoint);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        EXPECT_EQ(encoded->header_json, expected->header_json);
        EXPECT_EQ(encoded->facts.payload_sha256, sha256_hex(f.bytes + blob));
    }
}

}  // namespace
