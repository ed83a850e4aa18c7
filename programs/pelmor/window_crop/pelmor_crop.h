#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// pelmor: crops a window out of a little-endian float64 array into float32 and publishes
// it as a new file.

inline constexpr std::string_view pelmor_abi = "nimbrel-pelmor/v1";
inline constexpr std::string_view pelmor_usage =
    "usage: pelmor INPUT.f64le OUTPUT.f32le NX NY I_START I_END J_START J_END";

struct CropRequest {
    std::string input;
    std::string output;
    std::uint64_t nx = 0, ny = 0;
    std::uint64_t i_start = 0, i_end = 0, j_start = 0, j_end = 0;
};

// The whole program: the words after the program name in, the line to print out (the
// interface name or the PASS line, without line feed) or one message.
Result<std::string> run_pelmor(std::span<const std::string> words);

// An optional "+" then ASCII digits; else "{name} must be a non-negative integer".
Result<std::uint64_t> parse_index_arg(std::string_view arg, std::string_view name);

// The sibling temporary of an output: its extension (after the last dot of the last
// component, a leading dot not counting) replaced, or added, by "f32le.partial-{pid}".
std::string temporary_output_name(std::string_view output, long pid);

// Creates `temporary` exclusively, writes and syncs the bytes and hard-links `final_path`
// to it. `created` tells the caller whether the temporary is this run's to remove.
Result<void> publish_no_replace(const std::string& temporary, std::string_view bytes, const std::string& final_path,
                                bool& created);

// Checks, converts and publishes one request; returns the PASS line.
Result<std::string> crop_window(const CropRequest& request);
