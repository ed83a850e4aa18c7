#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "scientific/scientific_state.h"
#include "test_support/test_support.h"

// Test fixtures: the sealed state, and a capture of it whose every word is exact, made
// once per test program by the sample tool from an initialization directory.

const ScientificState& sealed_state();
const ScientificField& sealed_field(std::string_view name);

// The sample's source folder, beside this file.
std::filesystem::path native_comparison_source(std::string_view relative);

// The initialization directory and the all-exact capture (empty prefix) made from it.
// Empty paths when python3 is missing: call from tests that required it.
struct SampleCapture {
    std::filesystem::path init_dir;
    std::filesystem::path capture_dir;
};
const SampleCapture& sample_capture();

// A new capture folder inside `temp` whose entries are links to the sample's, so a test
// pays only for the files it replaces.
std::filesystem::path linked_capture(const TempDir& temp, std::string_view name = "capture");

// Replaces a linked entry by a file of its own with `bytes`, never writing through the link.
void replace_capture_file(const std::filesystem::path& file, std::string_view bytes);

// Sets little-endian word n of a native file's bytes (native_word_at reads it).
void set_native_word(std::string& bytes, std::size_t n, std::uint32_t bits);
