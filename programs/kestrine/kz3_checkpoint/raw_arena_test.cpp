/*
 * Checks read_raw_arena on a two-carrier fixture of 300,005 words, which is 1,200,020 bytes. One
 * test writes the fixture whole and expects the carriers to give back every word bit for bit. The
 * other writes files that are missing, linked, a directory, a byte long, a byte short or
 * bit-flipped, adds a shape that overflows, and expects one exact message for each.
 */
#include "kz3_checkpoint/raw_arena.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

ArraySpec spec_of(std::string name, std::vector<std::uint64_t> shape) {
    ArraySpec spec;
    spec.name = std::move(name);
    spec.shape = std::move(shape);
    return spec;
}

// A first carrier larger than one 262,144-word read, then a small one; the words cycle
// through 251 values plus a NaN with payload, -0 and a subnormal.
struct ArenaFixture {
    // 3 × 100000 = 300,000 words for big plus 5 for small gives the 300,005 words the constructor
    // fills, and 300,005 × 4 = 1,200,020 is the byte total the size messages below quote.
    std::vector<ArraySpec> specs{spec_of("big", {3, 100000}), spec_of("small", {5})};
    std::vector<std::uint32_t> words;
    std::string bytes;
    ArenaFixture() {
        // The added offset is at most 250 × 977 = 244,250, below 2^23, so every word keeps the
        // exponent of 0x3f000000 and lies in [0.5, 1).
        for (std::uint32_t i = 0; i < 300005; ++i)
            words.push_back(0x3f000000u + (i % 251) * 977u);
        words[1] = 0x7fa00001;
        words[2] = 0x80000000;
        // Index 300,003 is word 3 of small, so the subnormal lands in the second carrier.
        words[300003] = 0x00000001;
        bytes.assign(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    }
};

TEST(ReadRawArena, CutsTheFileIntoCarriersBitForBit) {
    TempDir dir;
    const ArenaFixture arena;
    write_file_bytes(dir / "arena", arena.bytes);
    const Result<CarrierArena> read = read_raw_arena((dir / "arena").string(), arena.specs, sha256_hex(arena.bytes));
    ASSERT_TRUE(read.has_value()) << read.error();
    const std::vector<ArrayCarrier>& carriers = read->carriers;
    ASSERT_EQ(carriers.size(), 2u);
    EXPECT_EQ(carriers[0].name, "big");
    EXPECT_EQ(carriers[1].name, "small");
    // Comparing uint32 words rather than floats keeps the NaN payload and the sign of -0 in the
    // check.
    std::vector<std::uint32_t> joined(carriers[0].words.begin(), carriers[0].words.end());
    joined.insert(joined.end(), carriers[1].words.begin(), carriers[1].words.end());
    EXPECT_EQ(joined, arena.words);
}

TEST(ReadRawArena, RefusesInOrder) {
    TempDir dir;
    const ArenaFixture arena;
    const std::string sha = sha256_hex(arena.bytes);
    write_file_bytes(dir / "good", arena.bytes);
    write_file_bytes(dir / "long", arena.bytes + "x");
    write_file_bytes(dir / "short", arena.bytes.substr(1));
    std::string flipped = arena.bytes;
    // One flipped bit keeps the length at 1,200,020, so only the SHA-256 comparison can refuse
    // this file, and its message carries the flipped file's own digest.
    flipped[1234] ^= 0x10;
    write_file_bytes(dir / "flipped", flipped);
    std::filesystem::create_symlink(dir / "good", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // 2^40 × 2^40 words is 2^80, past any 64-bit count, so the shape alone is refused even though
    // the file is the good one.
    const std::vector<ArraySpec> overflowing{spec_of("huge", {std::uint64_t{1} << 40, std::uint64_t{1} << 40})};
    struct Case {
        std::string file;
        std::vector<ArraySpec> specs;
        std::string message;
    };
    const std::string missing = (dir / "missing").string();
    const Case cases[] = {
        {"missing", arena.specs,
         "could not inspect KZ3 raw arena " + missing + ": No such file or directory (os error 2)"},
        {"link", arena.specs, "KZ3 raw arena must be a regular non-symlink file"},
        {"folder", arena.specs, "KZ3 raw arena must be a regular non-symlink file"},
        {"good", overflowing, "KZ3 carrier huge shape overflows"},
        {"long", arena.specs, "KZ3 raw arena has 1200021 bytes; contract requires 1200020"},
        {"short", arena.specs, "KZ3 raw arena has 1200019 bytes; contract requires 1200020"},
        {"flipped", arena.specs, "KZ3 raw arena SHA-256 is " + sha256_hex(flipped) + "; independently expected " + sha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result<CarrierArena> carriers = read_raw_arena((dir / c.file).string(), c.specs, sha);
        ASSERT_FALSE(carriers.has_value());
        EXPECT_EQ(carriers.error(), c.message);
    }
}

}  // namespace
