/*
 * write_test_frame packs each carrier's words one after another into one arena file and writes a
 * matching table line per carrier, all in one pass. It returns the written words and byte offsets,
 * so tests can compare exported bytes against them. small_frame_carriers supplies the shapes that
 * reach each export case.
 */
#pragma once

// Test fixture only: writes a history frame directory whose carriers hold recognisable
// words (carrier r, word k holds r * 1000 + k), all in one arena "arena.bin".

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"

struct TestCarrier {
    std::string name, meaning, units, stagger;
    std::vector<std::uint64_t> shape;
};

struct TestFrame {
    std::filesystem::path dir;
    std::vector<std::vector<float>> words;  // by carrier
    std::vector<std::uint64_t> offsets;     // by carrier
};

// Carrier 2, word 5 holds 2005.
inline float test_word(std::size_t carrier, std::size_t k) { return static_cast<float>(carrier * 1000 + k); }

inline TestFrame write_test_frame(const std::filesystem::path& dir, const std::vector<TestCarrier>& carriers) {
    std::filesystem::create_directories(dir);
    TestFrame frame{dir, {}, {}};
    std::string arena, table;
    for (std::size_t r = 0; r < carriers.size(); ++r) {
        // The word count is the product of the extents; an empty shape counts one word.
        std::uint64_t count = 1;
        std::string shape;
        for (const std::uint64_t e : carriers[r].shape) {
            count *= e;
            shape += (shape.empty() ? "" : ",") + std::to_string(e);
        }
        std::vector<float> words(count);
        for (std::size_t k = 0; k < count; ++k)
            words[k] = test_word(r, k);
        // Offsets are byte positions in the arena: in the small frame prs has 12 words and ends at
        // 48, so u3d starts at 48 and v3d at 48 + 16·4 = 112.
        frame.offsets.push_back(arena.size());
        // Words are copied in the host's byte order, four bytes each.
        arena.append(reinterpret_cast<const char*>(words.data()), count * 4);
        frame.words.push_back(std::move(words));
        const TestCarrier& c = carriers[r];
        // Each line has the eight columns the parser requires, with "f4" in the column it does not
        // read.
        table += c.name + "\t" + c.meaning + "\t" + c.units + "\t" + c.stagger + "\t" + shape + "\tf4\tarena.bin\t" +
                 std::to_string(frame.offsets.back()) + "\n";
    }
    write_file_bytes(dir / "arena.bin", arena);
    write_file_bytes(dir / "history-field-table.tsv", table);
    return frame;
}

// nx = 3, ny = 2, nz = 2: every family, a profile, a two-dimensional field, the six
// species and a canvas row.
inline std::vector<TestCarrier> small_frame_carriers() {
    // Each staggered family is one extent past the grid: u3d's x is 4, v3d's y is 3, w3d's z is 3.
    // rain's meaning holds a CR with no newline after it, which the parser keeps inside the
    // column.
    return {
        {"prs", "pressure", "Pa", "mass", {2, 2, 3}},
        {"u3d", "x wind on faces", "m s-1", "x-face", {2, 2, 4}},
        {"v3d", "y wind", "m s-1", "y-face", {2, 3, 3}},
        {"w3d", "vertical wind", "m s-1", "z-face", {3, 2, 3}},
        {"th0", "base-state potential temperature", "K", "mass", {2}},
        {"rain",
         "accumulated surface rain\rsince the start of the run, written by the microphysics",
         "cm",
         "surface",
         {2, 3}},
        {"q", "hydrometeors", "kg kg\xe2\x81\xbb\xc2\xb9 dry air", "mass", {6, 2, 2, 3}},
        {"swath", "maximum wind swath", "m s-1", "ground-canvas", {5, 7}},
    };
}
