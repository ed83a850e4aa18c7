#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/large_bytes.h"
#include "base/result.h"

// PNG files of the suite: 8-bit truecolour RGB, stored uncompressed inside a valid zlib
// stream, so the same pixels and texts always give the same bytes and no compression
// library is needed.

// An RGB8 image: rows top to bottom, pixels left to right, 3 bytes (R, G, B) a pixel and
// nothing between rows.
struct Rgb8ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgb;
};

// One tEXt chunk: the key's bytes, a zero byte, the value's bytes. Neither is checked or
// converted; zero bytes of the value are left out.
struct PngTextPair {
    std::string key;
    std::string value;
};

// The whole PNG file: signature, IHDR, one tEXt chunk per pair in the order given, one IDAT
// of stored deflate blocks (65535 bytes each, the last one the rest), IEND. The image must
// be at least 1 x 1 with exactly 3 x width x height bytes; anything else is a caller bug
// and stops the process. A host that does not give the file's memory gets "PNG image needs
// a {N}-byte buffer, which this host did not give back". The file is megabytes written once
// front to back, so it lives in large-buffer memory.
Result<LargeBytes> try_encode_png(const Rgb8ImageView& image, std::span<const PngTextPair> text_pairs = {});

// The same for images of a fixed, small size, whose memory failing is the end of the process.
std::string encode_png(const Rgb8ImageView& image, std::span<const PngTextPair> text_pairs = {});

// Appends one chunk: the data length, the 4-byte type, the data, the CRC-32 of type and
// data. A type that is not 4 bytes, or data of 2^31 bytes or more, is a caller bug.
void append_png_chunk(std::string& out, std::string_view type, std::string_view data);
