/*
 * Checks that every compression path gives the standard SHA-256 digests and that the two paths
 * agree block for block. Sha256Paths tests force each available path in turn and run one-shot,
 * piecewise, two-stream and page-edge hashing, resetting the choice afterwards. Other tests cover
 * hex output, the feature-to-path rule, the first-compression decision, length-counter overflow,
 * agreement with the openssl command and the float32 carrier digests in direct and staged form.
 */
#include "sha256/sha256.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sha256/sha256_internal.h"
#include "test_support/test_support.h"

namespace {

// A 251-byte cycle never lines up with a 64-byte block, so swapped or repeated blocks
// cannot agree by accident.
std::string cycle_fill(std::size_t nbytes) {
    std::string bytes(nbytes, '\0');
    for (std::size_t i = 0; i < nbytes; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// The portable rounds are always listed; the SHA path is added only where this processor's
// features select it, so a test that forces each listed path never runs instructions the processor
// lacks.
std::vector<Sha256Path> available_paths() {
    std::vector<Sha256Path> paths{Sha256Path::portable};
    if (sha256_path_for_features(sha256_cpu_features()) == Sha256Path::shani) paths.push_back(Sha256Path::shani);
    return paths;
}

std::string path_name(Sha256Path path) { return path == Sha256Path::shani ? "shani" : "portable"; }

std::string hex_fed_in_pieces(std::string_view message, std::span<const std::size_t> pieces) {
    Sha256 state;
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
        sha256_update(state, message.substr(at, piece));
        at += piece;
    }
    sha256_update(state, message.substr(at));
    return sha256_digest_hex(sha256_finish(state));
}

// Every digest of a test runs through each compression path in turn; the process-wide
// choice goes back to undecided afterwards.
class Sha256Paths : public ::testing::Test {
  protected:
    void TearDown() override { sha256_force_path_for_tests(Sha256Path::undecided); }
};

TEST_F(Sha256Paths, ShaInstructionsAgreeWithPortableRoundsOnTheSameBlocks) {
    if (sha256_path_for_features(sha256_cpu_features()) != Sha256Path::shani) {
        GTEST_SKIP() << "processor lacks the SHA extensions, SSSE3 or SSE4.1";
    }
#if defined(__x86_64__)
    // 40 blocks plus 3 bytes, so from offset 3 the 40 blocks end exactly at the string's last byte
    // (3 + 2560 = 2563).
    const std::string data = cycle_fill(64 * 40 + 3);
    const std::array<std::uint32_t, 8> chaining_values[] = {
        Sha256{}.state,
        {0x00000000, 0xffffffff, 0x80000000, 0x00000001, 0xdeadbeef, 0x01234567, 0x89abcdef, 0xfedcba98},
    };
    for (const auto& initial : chaining_values) {
        for (const std::size_t offset : {0, 1, 3}) {  // misaligned block pointers too
            for (const std::size_t block_count : {0, 1, 2, 3, 17, 40}) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", blocks " + std::to_string(block_count));
                const auto* blocks = reinterpret_cast<const std::uint8_t*>(data.data()) + offset;
                auto portable = initial;
                auto shani = initial;
                // A tail under one block is ignored by both.
                sha256_compress_portable(portable, blocks, 64 * block_count + (offset == 3 ? 0 : 63));
                sha256_compress_shani(shani, blocks, 64 * block_count + (offset == 3 ? 0 : 63));
                EXPECT_EQ(shani, portable);
            }
        }
    }
#endif
}

struct KnownDigest {
    std::string message;
    std::string_view sha256;
};

TEST_F(Sha256Paths, FipsVectorsOnEveryPath) {
    // The empty message is padding alone, the 56-byte message's padding spills into a second
    // block, and the million bytes go through the block loops many times over.
    const KnownDigest vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Sha256Path path : available_paths()) {
        sha256_force_path_for_tests(path);
        for (const KnownDigest& vector : vectors) {
            SCOPED_TRACE(path_name(path) + ", " + std::to_string(vector.message.size()) + " bytes");
            EXPECT_EQ(sha256_hex(vector.message), vector.sha256);
        }
        Sha256 untouched;
        EXPECT_EQ(sha256_digest_hex(sha256_finish(untouched)), vectors[0].sha256);
    }
}

TEST_F(Sha256Paths, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const std::string message = cycle_fill(300);
    // Pieces are lengths, and the rest after them is fed last: {63, 1} stops one byte short of a
    // block and then feeds 300 - 64 = 236 bytes, while {0, 0, 5, 0} feeds empty pieces.
    const std::vector<std::size_t> splits[] = {{63, 1}, {64, 64}, {65, 127}, {0, 0, 5, 0}, {1, 62, 1, 64, 130}};
    std::vector<std::size_t> bytewise(message.size(), 1);
    for (const Sha256Path path : available_paths()) {
        sha256_force_path_for_tests(path);
        const std::string whole = sha256_hex(message);
        EXPECT_EQ(hex_fed_in_pieces(message, bytewise), whole) << path_name(path);
        for (const auto& pieces : splits) {
            EXPECT_EQ(hex_fed_in_pieces(message, pieces), whole) << path_name(path) << ", first " << pieces[0];
        }
    }
}

// A part's digest and the digest of the whole it lies in, fed together: each stream starts
// at its own offset within a block, so the paired blocks sit at different addresses.
TEST_F(Sha256Paths, TwoStreamsFedTogetherGiveEachItsOwnDigest) {
    const std::string whole = cycle_fill(64 * 70 + 21);
    for (const Sha256Path path : available_paths()) {
        sha256_force_path_for_tests(path);
        for (const std::size_t part_start : {0, 1, 17, 63, 64, 130}) {
            // Sizes below, at and above one block; 64 * 68 = 4352 bytes from part_start 130 still
            // ends inside the 4501-byte string.
            for (const std::size_t part_nbytes : {0, 1, 63, 64, 65, 64 * 33 + 5, 64 * 68}) {
                SCOPED_TRACE(path_name(path) + ", part at " + std::to_string(part_start) + ", " +
                             std::to_string(part_nbytes) + " bytes");
                const std::string_view part = std::string_view(whole).substr(part_start, part_nbytes);
                Sha256 part_state;
                Sha256 whole_state;
                // Feeding the prefix first leaves whole_state part_start % 64 bytes into a block
                // while part_state starts at zero, for example 17 against 0, so the two streams
                // are out of step when sha256_update_two gives them the same bytes.
                sha256_update(whole_state, whole.substr(0, part_start));
                sha256_update_two(part_state, whole_state, part.data(), part.size());
                sha256_update(whole_state, std::string_view(whole).substr(part_start + part.size()));
                EXPECT_EQ(sha256_digest_hex(sha256_finish(part_state)), sha256_hex(part));
                EXPECT_EQ(sha256_digest_hex(sha256_finish(whole_state)), sha256_hex(whole));
            }
        }
    }
}

// The compression asks for bytes ahead of the block it works on; bytes that end where the
// address space stops being readable must still be hashed, and no further than their end.
TEST_F(Sha256Paths, BytesThatEndAtAnUnreadablePageAreHashedToTheirEnd) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t nbytes = 3 * page;
    // One page more than the data is mapped so the page right after the data can be made
    // unreadable; a mapping starts on a page boundary, so the data's last byte is the last
    // readable one.
    void* const mapping = ::mmap(nullptr, nbytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* const bytes = static_cast<char*>(mapping);
    const std::string fill = cycle_fill(nbytes);
    std::memcpy(bytes, fill.data(), nbytes);
    ASSERT_EQ(::mprotect(bytes + nbytes, page, PROT_NONE), 0);
    for (const Sha256Path path : available_paths()) {
        sha256_force_path_for_tests(path);
        SCOPED_TRACE(path_name(path));
        // 64 bytes is a single block whose prefetch address lies past the data's end, 64 * 7 + 5
        // leaves a 5-byte tail against the boundary, and nbytes covers all three pages.
        for (const std::size_t tail : {std::size_t{64}, std::size_t{64 * 7 + 5}, nbytes}) {
            const std::string_view last(bytes + nbytes - tail, tail);
            // The expected digest comes from the heap copy on the portable path, so it never reads
            // the mapping and does not depend on the path under test.
            sha256_force_path_for_tests(Sha256Path::portable);
            const std::string expected = sha256_hex(fill.substr(nbytes - tail));
            sha256_force_path_for_tests(path);
            EXPECT_EQ(sha256_hex(last), expected) << tail << " bytes";
            Sha256 first;
            Sha256 second;
            sha256_update_two(first, second, last.data(), last.size());
            EXPECT_EQ(sha256_digest_hex(sha256_finish(first)), expected) << tail << " bytes, two streams";
            EXPECT_EQ(sha256_digest_hex(sha256_finish(second)), expected) << tail << " bytes, two streams";
        }
    }
    ::munmap(mapping, nbytes + page);
}

TEST(Sha256Hex, KeepsLeadingZeroNibblesInLowerCase) {
    // Bytes run 0, 8, ... 248, so the first prints as "00" and later ones need hex letters,
    // checking zero padding and lower case at once.
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(i * 8);
    EXPECT_EQ(sha256_digest_hex(digest), "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
}

TEST(Sha256Choice, AllThreeExtensionsOrThePortableRounds) {
    for (int mask = 0; mask < 8; ++mask) {
        // Bit 0 of mask is sha, bit 1 ssse3 and bit 2 sse41; only mask 7 has all three, while mask
        // 3, for example, lacks sse41 and gets the portable rounds.
        const Sha256CpuFeatures features{.sha = (mask & 1) != 0, .ssse3 = (mask & 2) != 0, .sse41 = (mask & 4) != 0};
        EXPECT_EQ(sha256_path_for_features(features), mask == 7 ? Sha256Path::shani : Sha256Path::portable)
            << "features mask " << mask;
    }
}

TEST(Sha256Choice, FirstCompressionDecidesFromTheProcessor) {
    const Sha256Path expected = sha256_path_for_features(sha256_cpu_features());
    // EXPECT_EXIT runs the block in a child process, so resetting the choice to undecided and
    // letting the first digest decide it cannot reach the parent's other tests; std::_Exit reports
    // both checks as one exit code.
    EXPECT_EXIT(
        {
            sha256_force_path_for_tests(Sha256Path::undecided);
            const bool digest_right =
                sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
            std::_Exit(digest_right && sha256_chosen_path() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Sha256Stops, LengthCountersThatWouldOverflowStopTheProcess) {
    // Adding 3 to a total of UINT64_MAX - 2 would wrap, so the update must stop the process with
    // status 101 and exactly this message.
    EXPECT_EXIT(
        {
            Sha256 state;
            state.total = UINT64_MAX - 2;
            sha256_update(state, "abc", 3);
        },
        ::testing::ExitedWithCode(101), "^SHA-256 input length overflow\n$");
    // 2^61 bytes is 2^64 bits, one more than the 64-bit length field of the padding can hold, so
    // finishing must stop.
    EXPECT_EXIT(
        {
            Sha256 state;
            state.total = std::uint64_t{1} << 61;
            sha256_finish(state);
        },
        ::testing::ExitedWithCode(101), "^SHA-256 bit length overflow\n$");
    // The largest admitted totals still go through.
    Sha256 full;
    full.total = UINT64_MAX - 3;
    sha256_update(full, "abc", 3);
    EXPECT_EQ(full.total, UINT64_MAX);
    Sha256 longest;
    // 2^61 - 1 bytes is 2^64 - 8 bits, the largest byte total whose bit length fits, and it must
    // still give a full 64-character digest.
    longest.total = (std::uint64_t{1} << 61) - 1;
    EXPECT_EQ(sha256_digest_hex(sha256_finish(longest)).size(), 64u);
}

// openssl is the oracle: the padding boundaries, random lengths and split feeding, on
// every path, hashed once by openssl in one run over all files.
TEST_F(Sha256Paths, OpensslAgreesOnBoundaryAndRandomLengths) {
    NIMBREL_REQUIRE_PEER("openssl");
    // 55 is the longest message whose padding fits its block (55 + 1 marker byte + 8 length bytes
    // = 64) and 56 needs a second block; 119 and 120 are the same edge one block later, and 63,
    // 64, 127 and 128 sit at block ends.
    std::vector<std::size_t> lengths{0, 1, 55, 56, 63, 64, 119, 120, 127, 128, 65'536 + 17};
    // A fixed seed gives the same lengths, bytes and cut points on every run, so a failure can be
    // reproduced.
    std::mt19937_64 random(20261214);
    for (int i = 0; i < 24; ++i)
        lengths.push_back(random() % 5'000);
    const TempDir dir;
    std::vector<std::string> messages;
    // With -r each output line is the digest and then the file name, read below as two words;
    // openssl prints the files in argument order, so line i belongs to message i.
    std::vector<std::string> args{"dgst", "-sha256", "-r"};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string message(lengths[i], '\0');
        for (char& byte : message)
            byte = static_cast<char>(random());
        const std::string file = (dir / ("m" + std::to_string(i))).string();
        write_file_bytes(file, message);
        args.push_back(file);
        messages.push_back(std::move(message));
    }
    const ProgramRun run = run_program(find_on_path("openssl"), args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::istringstream lines(run.out);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string expected, name;
        ASSERT_TRUE(lines >> expected >> name);
        for (const Sha256Path path : available_paths()) {
            sha256_force_path_for_tests(path);
            SCOPED_TRACE(path_name(path) + ", " + std::to_string(messages[i].size()) + " bytes");
            EXPECT_EQ(sha256_hex(messages[i]), expected);
            // cut ranges from 0 to the size inclusive and is split into two pieces before the rest
            // is fed: cut 7 gives 3 and 4 bytes, then size - 7.
            const std::size_t cut = random() % (messages[i].size() + 1);
            const std::size_t pieces[] = {cut / 2, cut - cut / 2};
            EXPECT_EQ(hex_fed_in_pieces(messages[i], pieces), expected) << "cut at " << cut;
        }
    }
}

// Low byte first: 0x11223344 becomes the bytes 44 33 22 11, the order in which the carrier digest
// takes its words.
std::string little_endian_bytes(std::span<const std::uint32_t> words) {
    std::string bytes;
    for (const std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>(word >> shift));
    }
    return bytes;
}

TEST(Sha256Carriers, DigestOfTheArenaHoldingTheWordsBackToBack) {
    const std::string empty_digest = sha256_hex("");
    const std::vector<std::uint32_t> a{0x3f800000, 0x7fc00001, 0x80000000, 0x11223344};
    const std::vector<std::uint32_t> b{0xdeadbeef};
    const std::vector<std::uint32_t> none;
    const Float32CarrierView ab[] = {{"a", a}, {"b", b}};
    const Float32CarrierView renamed[] = {{"x", a}, {"empty", none}, {"y", b}};
    const Float32CarrierView ba[] = {{"b", b}, {"a", a}};
    const Float32CarrierView only_empty[] = {{"a", none}, {"b", none}};

    // An empty list and carriers without words both give the empty message's digest; names are not
    // hashed, since the renamed list with an extra empty carrier matches ab, but order is, since
    // ba differs.
    EXPECT_EQ(sha256_hex_of_carriers({}), empty_digest);
    EXPECT_EQ(sha256_hex_of_carriers(only_empty), empty_digest);
    EXPECT_EQ(sha256_hex_of_carriers(ab), sha256_hex(little_endian_bytes(a) + little_endian_bytes(b)));
    EXPECT_EQ(sha256_hex_of_carriers(renamed), sha256_hex_of_carriers(ab));
    EXPECT_NE(sha256_hex_of_carriers(ba), sha256_hex_of_carriers(ab));
}

TEST(Sha256Carriers, CarriersLongerThanOneStagingChunk) {
    // The 1,048,576-byte staging buffer below holds 262,144 words, so the staged form feeds this
    // carrier in chunks of 262,144, 262,144 and 5 words.
    std::vector<std::uint32_t> long_words(262'144 * 2 + 5);
    for (std::size_t i = 0; i < long_words.size(); ++i)
        long_words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<std::uint32_t> short_words{1, 2, 3};
    const std::string arena = little_endian_bytes(short_words) + little_endian_bytes(long_words);
    const Float32CarrierView carriers[] = {{"short", short_words}, {"long", long_words}};
    EXPECT_EQ(sha256_hex_of_carriers(carriers), sha256_hex(arena));

    // The staged form, whatever the chunk size, gives the same digest.
    for (const std::size_t staging_nbytes : {std::size_t{4}, std::size_t{12}, std::size_t{1'048'576}}) {
        // A 4-byte staging buffer feeds one word per update and a 12-byte one three, so the short
        // carrier fills exactly one chunk.
        std::vector<std::uint8_t> staging(staging_nbytes);
        Sha256 state;
        sha256_update_words_staged(state, short_words, staging);
        sha256_update_words_staged(state, long_words, staging);
        EXPECT_EQ(sha256_digest_hex(sha256_finish(state)), sha256_hex(arena)) << staging_nbytes << " staging bytes";
    }
}

}  // namespace
