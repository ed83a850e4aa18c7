#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The pair tool's small readers of files, directories, canonical JSON objects and exact
// binary64 texts. Paths are examined without following a symbolic link, and what is read
// is judged again on the open descriptor (base/input_file).
namespace child_post_step {

// The whole file when the path is a regular file of at most `cap_nbytes` bytes. Refusals:
// "could not inspect {label} {path}: {system text}", "{label} is not a bounded regular
// file" (a link, FIFO, directory or device, or too large), "I/O error: {system text}".
Result<std::string> read_bounded_regular_file(std::string_view path, std::uint64_t cap_nbytes, std::string_view label);

// The parsed object when the bytes are JSON ("{label}: {parser message}"), an object
// ("{label}: expected a JSON object") and canonical ("{label} is not canonical JSON"),
// checked in that order.
Result<JsonValue> read_canonical_json_object(std::string_view bytes, std::string_view label);

// SHA-256 of a regular file of any size, read in pieces of 1 MiB. Refusals: "I/O error:
// {system text}", "{path} is not a regular file".
Result<std::string> sha256_file_streaming(std::string_view path);

// Nothing when the directory holds exactly the expected names, each a regular file.
// Refusals: "I/O error: {system text}", "{label} must be a regular non-symlink directory",
// "{label} contains a non-UTF-8 name", "{label} contains a non-regular member",
// "{label} file inventory changed".
Result<void> check_directory_inventory(std::string_view directory, std::span<const std::string_view> expected_names,
                                       std::string_view label);

// The same for a directory already open (a staging directory of the caller's own), with
// every refusal but the first, which is the directory's own.
Result<void> check_directory_inventory_at(int directory_fd, std::span<const std::string_view> expected_names,
                                          std::string_view label);

// The names in a directory, every one UTF-8 and a regular file, checked entry by entry in
// listing order with the refusals of check_directory_inventory. The caller words a
// failure to examine the directory itself.
Result<std::set<std::string>> regular_member_names(
    std::string_view directory, std::string_view label,
    const std::function<std::string(std::string_view system_text)>& inspect_failed);

// The binary64 value of exactly 16 lower-case hexadecimal digits: "{label} is not an
// exact binary64 word", "{label} is not finite".
Result<double> parse_exact_f64_bits(std::string_view text, std::string_view label);

}  // namespace child_post_step
