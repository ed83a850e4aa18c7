#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The command line of brosk: flag/value pairs in any order, a later pair replacing an
// earlier one.

inline constexpr std::string_view brosk_abi = "nimbrel-cm1-brosk/v1";
inline constexpr std::string_view brosk_usage =
    "usage: brosk --input CHECKPOINT --contract-sha256 SHA256 --u-name NAME --v-name NAME --nx N --ny N --nz N "
    "--output-bin FILE --output-ctl FILE [--variable NAME]\n"
    "\n"
    "Writes one mass-point horizontal wind-speed volume (nz, ny, nx) as little-endian float32 together with a GrADS "
    "control file naming it.";

// A validated command line. The three paths keep the argument's bytes; every other value
// was read from the argument's text (invalid UTF-8 replaced by U+FFFD).
struct BroskOptions {
    std::string input;
    std::string contract_sha256;
    std::string u_name;
    std::string v_name;
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
    std::string output_bin;
    std::string output_ctl;
    std::string variable;
};

enum class BroskAction : std::uint8_t { help, abi, run };

struct BroskCommand {
    BroskAction action = BroskAction::run;
    BroskOptions options;  // filled for run only
};

// The argument stage. Every refusal is a usage error; "unknown flag" and "needs a value"
// carry an empty line and the usage text after the message.
Result<BroskCommand> parse_brosk_arguments(std::span<const std::string_view> words);

// An optional "+" then one or more ASCII digits, at most 2^64 - 1; else "{flag} needs a
// non-negative integer".
Result<std::uint64_t> parse_flag_size(std::string_view flag, std::string_view text);
