#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/child_operator_manifest.h"

// The argument and file readers of the ravell command line.
namespace child_post_step {

// Input documents named on the command line are at most this large.
inline constexpr std::uint64_t ravell_input_max_nbytes = 131072;

// The whole file when the path is a regular file of at most 131,072 bytes. Refusals:
// "I/O error: could not inspect {label} {path}: {system text}", "I/O error: {label} must be
// a bounded regular non-symlink file", "I/O error: {system text}".
Result<std::string> read_bounded_input_file(std::string_view path, std::string_view label);

// 16 lower-case hexadecimal digits of a finite binary64: "{label} must be exactly 16
// lower-case hexadecimal characters", "{label} must be finite". Negative values pass.
Result<double> parse_finite_f64_bits_arg(std::string_view text, std::string_view label);

// Decimal u64 with one optional "+": "STEP must be an unsigned integer".
Result<std::uint64_t> parse_step_arg(std::string_view text);

// OPERATOR.json read under the label "child operator manifest", then pinned and parsed.
Result<ChildOperatorManifest> load_child_operator_manifest(std::string_view path, std::string_view expected_sha256);

}  // namespace child_post_step
