/*
 * Encodes an RGB8 image and optional text pairs into a complete PNG file. encode_png_bytes checks
 * the image and computes every size up front. It builds the signature, IHDR and tEXt chunks in a
 * small string, then reserves the whole file at once. put_idat_chunk then writes the IDAT in
 * place, with FilteredRowCursor feeding filter bytes and pixel rows into stored deflate blocks
 * while CRC-32 and Adler-32 run over them. try_encode_png returns a refused buffer as a failure;
 * encode_png turns that failure into a process stop.
 */
#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "base/large_bytes.h"
#include "png/png.h"
#include "png/png_checksums.h"

namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
// The largest LEN a stored deflate block can declare, since LEN is 16 bits.
constexpr std::size_t max_stored_block_nbytes = 65535;
constexpr std::size_t chunk_framing_nbytes = 12;  // length, type, CRC

// Writes big-endian, as PNG lengths and CRCs need, and returns the next write position so that
// calls chain.
std::uint8_t* put_be32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
    return at + 4;
}

void append_be32(std::string& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    put_be32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

const std::uint8_t* as_bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The filtered rows (a filter byte 0 before every row) are never built as a buffer of their
// own: this cursor copies them straight from the image into the stored blocks.
struct FilteredRowCursor {
    const std::uint8_t* rgb;
    std::size_t row_nbytes;
    std::size_t row = 0;
    std::size_t at_in_row = 0;  // 0 is the filter byte, then 1 + the row's byte offset

    // Copies nbytes of the filtered stream, starting where the previous call stopped, so a block
    // boundary may fall anywhere, even between a filter byte and its row. Example: with width 1
    // (3-byte rows) and nbytes 6 from the start, it writes 0, R, G, B, 0, R and stops at row 1
    // with at_in_row 2.
    std::uint8_t* copy(std::uint8_t* out, std::size_t nbytes) {
        while (nbytes > 0) {
            if (at_in_row == 0) {
                *out++ = 0;
                at_in_row = 1;
                --nbytes;
                continue;
            }
            // What is left of the current row is row_nbytes + 1 - at_in_row, because at_in_row
            // also counts the filter byte.
            const std::size_t take = std::min(nbytes, row_nbytes + 1 - at_in_row);
            std::memcpy(out, rgb + row * row_nbytes + (at_in_row - 1), take);
            out += take;
            nbytes -= take;
            at_in_row += take;
            if (at_in_row == row_nbytes + 1) {
                ++row;
                at_in_row = 0;
            }
        }
        return out;
    }
};

// The IDAT chunk written in place: the zlib stream goes straight into the file buffer, and
// both checksums run over each block while it is still in the cache.
std::uint8_t* put_idat_chunk(std::uint8_t* at, const Rgb8ImageView& image, std::size_t raw_nbytes,
                             std::size_t zlib_nbytes) {
    // The caller has already checked that zlib_nbytes is below 2^31, so the cast is exact.
    at = put_be32(at, static_cast<std::uint32_t>(zlib_nbytes));
    // The chunk CRC covers the type and the data but not the length, so it starts here.
    std::uint8_t* const crc_from = at;
    std::memcpy(at, "IDAT", 4);
    at += 4;
    *at++ = 0x78;  // deflate, 32 KiB window
    *at++ = 0x01;  // lowest level, no dictionary; 0x7801 is a multiple of 31
    std::uint32_t crc = crc32_update(crc32_begin(), crc_from, static_cast<std::size_t>(at - crc_from));
    std::uint32_t adler = 1;
    FilteredRowCursor rows{image.rgb.data(), std::size_t{image.width} * 3};
    for (std::size_t left = raw_nbytes; left > 0;) {
        const std::size_t block_nbytes = std::min(left, max_stored_block_nbytes);
        left -= block_nbytes;
        std::uint8_t* const block = at;
        *at++ = left == 0 ? 1 : 0;
        // LEN and then NLEN, each little-endian, with NLEN the one's complement of LEN; for a
        // 4-byte block they are 04 00 fb ff.
        at[0] = static_cast<std::uint8_t>(block_nbytes);
        at[1] = static_cast<std::uint8_t>(block_nbytes >> 8);
        at[2] = static_cast<std::uint8_t>(~block_nbytes);
        at[3] = static_cast<std::uint8_t>(~block_nbytes >> 8);
        at += 4;
        std::uint8_t* const data = at;
        at = rows.copy(at, block_nbytes);
        // Adler-32 covers only the raw filtered bytes, while the chunk CRC covers every byte of
        // the block, its header included.
        adler = adler32_update(adler, data, block_nbytes);
        crc = crc32_update(crc, block, static_cast<std::size_t>(at - block));
    }
    // The Adler-32 trailer goes big-endian after the last block. It is part of the chunk data, so
    // it also enters the CRC.
    std::uint8_t* const trailer = at;
    at = put_be32(at, adler);
    crc = crc32_update(crc, trailer, 4);
    return put_be32(at, crc32_end(crc));
}

// Builds tEXt data as the key, one zero separator, and the value with every zero byte dropped, so
// a value byte cannot be read as the separator. Example: key Source with value a\0b\0\0c gives
// Source\0abc.
std::string text_chunk_data(const PngTextPair& pair) {
    std::string data;
    data.reserve(pair.key.size() + 1 + pair.value.size());
    data.append(pair.key).push_back('\0');
    std::copy_if(pair.value.begin(), pair.value.end(), std::back_inserter(data), [](char c) { return c != '\0'; });
    return data;
}

}  // namespace

// Feeds the type and then the data to the CRC separately, so they never have to be joined into one
// copy.
void append_png_chunk(std::string& out, std::string_view type, std::string_view data) {
    if (type.size() != 4) fatal_invariant("PNG chunk type must be 4 bytes");
    if (data.size() > 0x7fffffffu) fatal_invariant("PNG chunk data exceeds 2^31 - 1 bytes");
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type).append(data);
    std::uint32_t crc = crc32_update(crc32_begin(), as_bytes(type), 4);
    crc = crc32_update(crc, as_bytes(data), data.size());
    append_be32(out, crc32_end(crc));
}

namespace {

// The file in one buffer of the caller's kind, taken whole before anything is written.
template <class Bytes>
Result<Bytes> encode_png_bytes(const Rgb8ImageView& image, std::span<const PngTextPair> text_pairs) {
    // Bad dimensions or a wrong byte count are caller bugs and stop the process; they are never
    // returned as a Result failure.
    if (image.width == 0 || image.height == 0) fatal_invariant("PNG image must be at least 1 x 1");
    const std::size_t row_nbytes = std::size_t{image.width} * 3;
    // Checked by division, so width x height x 3 is never formed and cannot overflow.
    if (image.rgb.size() / row_nbytes != image.height || image.rgb.size() % row_nbytes != 0) {
        fatal_invariant("PNG image bytes are not 3 x width x height");
    }
    // Each row gains its filter byte. Example: 1 x 1 gives 4 raw bytes, one block, and 2 + 5 + 4 +
    // 4 = 15 zlib bytes.
    const std::size_t raw_nbytes = (row_nbytes + 1) * image.height;
    const std::size_t block_count = (raw_nbytes + max_stored_block_nbytes - 1) / max_stored_block_nbytes;
    // Two zlib header bytes, five header bytes per stored block, the raw bytes, then the four-byte
    // Adler-32.
    const std::size_t zlib_nbytes = 2 + 5 * block_count + raw_nbytes + 4;
    // This also keeps the IDAT length inside the 31-bit chunk length.
    if (zlib_nbytes > 0x7fffffffu) fatal_invariant("PNG image data exceeds one IDAT chunk");

    std::string ihdr;
    append_be32(ihdr, image.width);
    append_be32(ihdr, image.height);
    ihdr.append({'\x08', '\x02', '\x00', '\x00', '\x00'});  // 8 bits, truecolour, deflate, no filter, no interlace

    std::string head(png_signature);
    append_png_chunk(head, "IHDR", ihdr);
    for (const PngTextPair& pair : text_pairs)
        append_png_chunk(head, "tEXt", text_chunk_data(pair));

    // IEND has no data, so its length, type and CRC are fixed bytes.
    static constexpr std::string_view iend{"\0\0\0\0IEND\xae\x42\x60\x82", 12};
    // Every size is known before writing, so the buffer is reserved only once. For 1 x 1 without
    // text: 8 + 25 + 12 + 15 + 12 = 72.
    const std::size_t file_nbytes = head.size() + chunk_framing_nbytes + zlib_nbytes + iend.size();
    Bytes file;
    // A failed reservation returns before any byte is written; it is the only failure that
    // returns.
    if (!try_reserve(file, file_nbytes)) return fail("PNG image " + ungiven_buffer_text(file_nbytes));
    // The writer fills all file_nbytes bytes in order (head, IDAT, IEND) and returns that count as
    // the new size.
    file.resize_and_overwrite(file_nbytes, [&](char* buffer, std::size_t) {
        auto* at = reinterpret_cast<std::uint8_t*>(buffer);
        std::memcpy(at, head.data(), head.size());
        at = put_idat_chunk(at + head.size(), image, raw_nbytes, zlib_nbytes);
        std::memcpy(at, iend.data(), iend.size());
        return file_nbytes;
    });
    return file;
}

}  // namespace

Result<LargeBytes> try_encode_png(const Rgb8ImageView& image, std::span<const PngTextPair> text_pairs) {
    return encode_png_bytes<LargeBytes>(image, text_pairs);
}

// For small images, a refused buffer stops the process with the same message that try_encode_png
// would return.
std::string encode_png(const Rgb8ImageView& image, std::span<const PngTextPair> text_pairs) {
    Result<std::string> file = encode_png_bytes<std::string>(image, text_pairs);
    if (!file) fatal_invariant(file.error());
    return std::move(*file);
}
