#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "history_input/field_volume.h"
#include "lumvex_cli/lumvex_options.h"
#include "test_support/test_support.h"

// The GrADS history the tests share: 4 x 3 planes, u with one plane and w with five, so a
// record is 4 x 3 x 6 words (288 bytes). Word n of the file holds n + 0.25, so every value
// tells where it was read from.
inline constexpr std::string_view example_control =
    "DSET ^data.bin\n"
    "XDEF 4 LINEAR 0 1\n"
    "YDEF 3 LINEAR 0 1\n"
    "TDEF 2 LINEAR 00Z01JAN2000 1HR\n"
    "VARS 2\n"
    "u 0 99 wind\n"
    "w 5 0 w\n"
    "ENDVARS\n";

inline float example_word(std::uint64_t n) { return static_cast<float>(n) + 0.25f; }

// `nbytes` bytes of the numbered words, in big- or little-endian order.
inline std::string example_data(std::size_t nbytes, bool big_endian = false) {
    std::string bytes;
    for (std::size_t n = 0; bytes.size() < nbytes; ++n) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(example_word(n));
        if (big_endian) bits = __builtin_bswap32(bits);
        bytes.append(reinterpret_cast<const char*>(&bits), 4);
    }
    bytes.resize(nbytes);
    return bytes;
}

// Writes the control as h.ctl and the data as data.bin in the folder; returns the control path.
inline std::string write_example(const std::filesystem::path& dir, std::string_view control, std::size_t data_nbytes,
                                 bool big_endian = false) {
    write_file_bytes(dir / "h.ctl", control);
    write_file_bytes(dir / "data.bin", example_data(data_nbytes, big_endian));
    return (dir / "h.ctl").string();
}

// Options that read the example's 4 x 3 grid from `control` with nz levels.
inline LumvexOptions example_options(const std::string& control, std::uint64_t nz) {
    LumvexOptions o;
    o.input = control;
    o.format = "grads";
    o.output = "unused.png";
    o.product = "scalar";
    o.nx = 4;
    o.ny = 3;
    o.nz = nz;
    return o;
}

// The values of words first_word .. first_word + nwords - 1.
inline FieldVolume example_block(std::uint64_t first_word, std::uint64_t nwords) {
    FieldVolume values;
    for (std::uint64_t n = first_word; n < first_word + nwords; ++n)
        values.push_back(example_word(n));
    return values;
}
