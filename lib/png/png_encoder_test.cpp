/*
 * Tests the PNG checksums and encoder. The checksum tests pin known answers and hold each
 * accelerated path against the portable one over many lengths, offsets and starting values. The
 * encoder tests compare one pixel with exact bytes, parse the zlib stream back into stored blocks,
 * and check tEXt order and zero stripping. They also check that a withheld buffer is refused by
 * name and pin the size of a figure canvas. The peer tests write each case to a temporary
 * directory and ask pngcheck and a Python script to agree with it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png/png.h"
#include "png/png_checksums.h"
#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

// Two lower-case digits per byte, so expected bytes can be written as readable hex.
std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes)
        out.append({digits[c >> 4], digits[c & 15]});
    return out;
}

// Each char is cast to unsigned first, so bytes above 0x7f do not sign-extend into the higher
// bits.
std::uint32_t be32_at(std::string_view bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
}

struct Chunk {
    std::string type;
    std::string data;
};

// Splits a PNG file after its signature into chunks, checking every length and CRC.
std::vector<Chunk> split_chunks(std::string_view png) {
    std::vector<Chunk> chunks;
    // Skips the 8-byte signature without checking it.
    std::size_t at = 8;
    while (at < png.size()) {
        const std::uint32_t length = be32_at(png, at);
        Chunk c{std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))};
        const std::string typed = c.type + c.data;
        // Recomputes each CRC over the type and data and expects the stored value.
        const std::uint32_t crc =
            crc32_end(crc32_update(crc32_begin(), reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
        EXPECT_EQ(be32_at(png, at + 8 + length), crc) << c.type;
        chunks.push_back(std::move(c));
        // 12 is the length, type and CRC around the data.
        at += 12 + length;
    }
    // The last chunk must end exactly at the end of the file, with no bytes left over and no
    // overrun.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// 251 never lines up with a row or a block, so a misplaced byte cannot agree by accident.
std::vector<std::uint8_t> cycle_image(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i % 251);
    return rgb;
}

TEST(PngChecksums, KnownAnswers) {
    const std::string check = "123456789";
    const auto* data = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(crc32_end(crc32_update(crc32_begin(), data, check.size())), 0xcbf43926u);
    // Fed in pieces that split the eight-byte stride, the CRC is unchanged.
    EXPECT_EQ(crc32_end(crc32_update(crc32_update(crc32_begin(), data, 3), data + 3, 6)), 0xcbf43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(adler32_update(1, reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()), 0x11e60398u);
    // 0xff bytes give the largest sums: the reduction must come before they overflow.
    const std::vector<std::uint8_t> ones(100000, 0xff);
    EXPECT_EQ(adler32_update(1, ones.data(), ones.size()), 0x149a302cu);
}

// Each accelerated path must give the portable answer for every length and starting value,
// across lanes, runs and the reductions between them.
TEST(PngChecksums, AcceleratedPathsAgreeWithPortable) {
    // Just over a MiB, plus an odd 77, so both paths run through many folds and end in a tail. The
    // first 70000 bytes are near 0xff, for the largest Adler sums. The rest come from a linear
    // congruential step seeded at 12345, so every run sees the same bytes.
    std::vector<std::uint8_t> bytes((1 << 20) + 77);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = i < 70000 ? static_cast<std::uint8_t>(0xff - i % 3) : static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<std::size_t> lengths;
    // Every length up to 300 covers the CRC shortcut below 64 bytes, the 16-byte folds and every
    // tail. The lengths after it sit around the 32-byte Adler run of 5536, the 5552 limit and its
    // double, the block size, and the whole buffer.
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (const std::size_t n : {5535u, 5536u, 5537u, 5552u, 11104u, 65535u, 70000u, 1048576u + 77u})
        lengths.push_back(n);
    const bool has_pclmul = cpu_has_pclmul_sse41();
    const bool has_ssse3 = cpu_has_ssse3();
    // The comparison needs both paths, so a processor that lacks either skips the whole test.
    if (!has_pclmul || !has_ssse3) GTEST_SKIP() << "processor lacks pclmul/sse4.1 or ssse3";
    // Offset 3 moves every start away from the buffer's own alignment.
    for (const std::size_t offset : {0u, 3u}) {
        for (const std::size_t n : lengths) {
            if (offset + n > bytes.size()) continue;
            const std::uint8_t* p = bytes.data() + offset;
            // A value other than the initial one checks that the running state is carried into the
            // fold, not only the start value.
            for (const std::uint32_t crc : {crc32_begin(), 0x12345678u}) {
                ASSERT_EQ(crc32_update_pclmul(crc, p, n), crc32_update_portable(crc, p, n)) << n << " at " << offset;
            }
            for (const std::uint32_t adler : {1u, 0xfff0fff0u}) {
                ASSERT_EQ(adler32_update_ssse3(adler, p, n), adler32_update_portable(adler, p, n))
                    << n << " at " << offset;
            }
        }
    }
}

TEST(PngEncoder, OneRedPixelIs72Bytes) {
    const std::vector<std::uint8_t> red{255, 0, 0};
    const std::string png = encode_png({1, 1, red});
    // 33 bytes of signature and IHDR, 27 of IDAT (15 of them data), and 12 of IEND.
    ASSERT_EQ(png.size(), 72u);
    EXPECT_EQ(hex_of(png),
              "89504e470d0a1a0a"
              "0000000d49484452"
              "00000001000000010802000000"
              "907753de"
              "0000000f49444154"
              "7801010400fbff00ff000003010100"
              "8d1de582"
              "0000000049454e44ae426082");
    const std::vector<Chunk> chunks = split_chunks(png);
    ASSERT_EQ(chunks.size(), 3u);
    // The zlib header, one final stored block of 4 bytes (filter 0, then ff 00 00 for the red
    // pixel), then the Adler-32.
    EXPECT_EQ(hex_of(chunks[1].data), "7801010400fbff00ff000003010100");
    EXPECT_EQ(chunks[2].type, "IEND");
}

// Stored blocks: (final flag, length) in order, rebuilt rows checked against the image.
struct BlockCase {
    std::uint32_t width, height;
    std::vector<std::pair<int, std::size_t>> blocks;
};

TEST(PngEncoder, CutsTheRowsInto65535ByteBlocks) {
    // Raw sizes: 1 x 1 is 4 bytes, 28 x 771 is 85 x 771 = 65535, 5 x 4096 is 16 x 4096 = 65536,
    // and 200 x 300 is 601 x 300 = 180300, which leaves 180300 - 131070 = 49230 for the last
    // block.
    const BlockCase cases[] = {
        {1, 1, {{1, 4}}},
        {28, 771, {{1, 65535}}},          // 771 rows of 85 bytes: exactly one block
        {5, 4096, {{0, 65535}, {1, 1}}},  // 65536 bytes: one full block and one byte
        {200, 300, {{0, 65535}, {0, 65535}, {1, 49230}}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<std::uint8_t> rgb = cycle_image(c.width, c.height);
        const std::string png = encode_png({c.width, c.height, rgb});
        const std::vector<Chunk> chunks = split_chunks(png);
        ASSERT_EQ(chunks.size(), 3u);
        const std::string& z = chunks[1].data;
        ASSERT_EQ(z.substr(0, 2), std::string("\x78\x01"));
        std::string raw;
        std::vector<std::pair<int, std::size_t>> blocks;
        std::size_t at = 2;
        // Walks the block headers until only the 4-byte Adler-32 is left; each header is a flag
        // byte followed by LEN and NLEN, little-endian.
        while (at + 4 < z.size()) {
            const int final_flag = static_cast<unsigned char>(z[at]);
            const std::size_t len = static_cast<unsigned char>(z[at + 1]) | static_cast<unsigned char>(z[at + 2]) << 8;
            const std::size_t nlen = static_cast<unsigned char>(z[at + 3]) | static_cast<unsigned char>(z[at + 4]) << 8;
            // LEN + NLEN is 65535 exactly when NLEN is the complement of LEN.
            EXPECT_EQ(len + nlen, 65535u);
            blocks.emplace_back(final_flag, len);
            raw.append(z, at + 5, len);
            at += 5 + len;
        }
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(at + 4, z.size());
        // Rebuilds the filtered rows without the encoder's cursor, to compare them with the joined
        // block data.
        std::string expected_raw;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            expected_raw.push_back('\0');
            expected_raw.append(reinterpret_cast<const char*>(rgb.data()) + std::size_t{y} * c.width * 3, c.width * 3);
        }
        EXPECT_EQ(raw, expected_raw);
        // The trailer must be the Adler-32 of the rebuilt raw bytes, read big-endian.
        EXPECT_EQ(be32_at(z, at), adler32_update(1, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    }
}

TEST(PngEncoder, WritesTextPairsInOrderBeforeTheImage) {
    const std::vector<std::uint8_t> rgb = cycle_image(3, 2);
    // A duplicate key is kept, and an empty value still writes the separator.
    const std::vector<PngTextPair> pairs{
        {"Title", "KZ3 scalar"},
        {"Source", std::string("a\0b\0\0c", 6)},  // zero bytes are left out
        {"Empty", ""},
        {"Title", "again, kept"},
    };
    const std::vector<Chunk> chunks = split_chunks(encode_png({3, 2, rgb}, pairs));
    std::vector<std::string> seen;
    for (const Chunk& c : chunks)
        seen.push_back(c.type == "tEXt" ? c.data : c.type);
    EXPECT_EQ(seen, (std::vector<std::string>{"IHDR", std::string("Title\0KZ3 scalar", 16),
                                              std::string("Source\0abc", 10), std::string("Empty\0", 6),
                                              std::string("Title\0again, kept", 17), "IDAT", "IEND"}));
}

// Encodes the image under an address-space limit just above what the process holds, prints
// the outcome on standard error and exits 0 for a refusal.
[[noreturn]] void encode_under_address_limit(const Rgb8ImageView& image) {
    // The growth allowed, 8 MiB, is far smaller than this image's file of about 24 million bytes.
    limit_address_space_growth(std::size_t{8} << 20);
    const Result<LargeBytes> png = try_encode_png(image);
    std::fputs(png ? "encoded\n" : (png.error() + "\n").c_str(), stderr);
    // _Exit skips destructors and stream flushing. Exit 0 means the buffer was refused; 1 means
    // the encoder succeeded, which the death test shows through the printed line.
    std::_Exit(png ? 1 : 0);
}

// The file buffer is the encoder's one large allocation; a host that will not give it gets
// the refusal by name instead of an abort.
TEST(PngEncoder, RefusesByNameAFileBufferTheHostWithholds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#else
    constexpr std::uint32_t width = 2000, height = 4000;
    const std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 0x5a);
    // Encodes once without a limit to learn the exact size that the refusal message must name.
    const std::size_t file_nbytes = encode_png({width, height, rgb}).size();
    // The fast style runs the statement in a forked child straight away, so the child has the
    // test's state, image included.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(encode_under_address_limit({width, height, rgb}), ::testing::ExitedWithCode(0),
                "^PNG image needs a " + std::to_string(file_nbytes) +
                    "-byte buffer, which this host did not give back\n$");
#endif
}

TEST(PngEncoder, FigureCanvasSizes) {
    // 1200 x 860 gives 3601 x 860 = 3096860 raw bytes in 48 blocks, so the zlib data is 2 + 240 +
    // 3096860 + 4 = 3097106 bytes.
    const std::vector<std::uint8_t> rgb(std::size_t{1200} * 860 * 3, 0x2a);
    const std::string png = encode_png({1200, 860, rgb});
    EXPECT_EQ(png.size(), figure_png_nbytes);
    // Offset 33 is the IDAT length field, right after the signature and IHDR.
    EXPECT_EQ(be32_at(png, 33), 3097106u);  // the IDAT length: the zlib stream
}

// ---- pngcheck and python3 (zlib, Pillow) as peers ----

struct PeerCase {
    std::string name;
    std::uint32_t width, height;
    std::vector<PngTextPair> pairs;
};

// Writes the raw pixels, the PNG and a JSON spec for each case. Keys and values go as hex, so zero
// bytes and quotes pass through the JSON unchanged.
void write_case(const TempDir& dir, const PeerCase& c) {
    const std::vector<std::uint8_t> rgb =
        c.width == 1 && c.height == 1 ? std::vector<std::uint8_t>{255, 0, 0} : cycle_image(c.width, c.height);
    const std::string rgb_bytes(rgb.begin(), rgb.end());
    write_file_bytes(dir / (c.name + ".rgb"), rgb_bytes);
    write_file_bytes(dir / (c.name + ".png"), encode_png({c.width, c.height, rgb}, c.pairs));
    std::string spec =
        "{\"width\": " + std::to_string(c.width) + ", \"height\": " + std::to_string(c.height) + ", \"pairs\": [";
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
        spec += (i ? ", [\"" : "[\"") + hex_of(c.pairs[i].key) + "\", \"" + hex_of(c.pairs[i].value) + "\"]";
    }
    write_file_bytes(dir / (c.name + ".json"), spec + "]}");
}

// The first three cases repeat the block-cutting sizes; the last carries a zero byte, an empty
// value and punctuation in its texts.
const PeerCase peer_cases[] = {
    {"red", 1, 1, {}},
    {"one_block", 28, 771, {}},
    {"block_and_byte", 5, 4096, {}},
    {"texts",
     7,
     5,
     {{"Title", "KZ3 supercell"},
      {"Source", std::string("run\0/hist.ctl", 13)},
      {"Label", ""},
      {"FiniteRanges", "[Some((0.0, 61.5)), None]"}}},
};

TEST(PngEncoderPeers, PngcheckFindsNoError) {
    NIMBREL_REQUIRE_PEER("pngcheck");
    const TempDir dir;
    for (const PeerCase& c : peer_cases) {
        SCOPED_TRACE(c.name);
        write_case(dir, c);
        const ProgramRun run = run_program(find_on_path("pngcheck"), {"-vt", (dir / (c.name + ".png")).string()});
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("No errors detected"), std::string::npos) << run.out;
        // The expected listing puts each keyword on its own line and a non-empty value indented on
        // the next line, with zero bytes dropped as the encoder drops them.
        for (const PngTextPair& pair : c.pairs) {
            std::string value = pair.value;
            std::erase(value, '\0');
            const std::string shown = "keyword: " + pair.key + "\n" + (value.empty() ? "" : "    " + value) + "\n";
            EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
        }
    }
}

TEST(PngEncoderPeers, PythonEncodesTheSameBytesAndPillowDecodesThem) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    for (const PeerCase& c : peer_cases)
        write_case(dir, c);
    const ProgramRun run = run_python({source_path("lib/png/png_oracle.py").string(), dir.path.string()});
    // Exit status 77 means the script lacks a peer: the test skips, or fails when peers are
    // required.
    if (run.exit_status == 77) {
        if (peers_required()) FAIL() << run.out;
        GTEST_SKIP() << run.out;
    }
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    // One ok line per case is expected, in sorted name order.
    EXPECT_EQ(run.out, "ok block_and_byte\nok one_block\nok red\nok texts\n");
}

}  // namespace
