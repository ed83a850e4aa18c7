#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lumvex_cli/lumvex_options.h"

// The command line of lumvex: option/value pairs read in order, then checked as a whole.

enum class LumvexRequest { help, abi, render };

struct LumvexCommand {
    LumvexRequest request = LumvexRequest::render;
    LumvexOptions options;  // filled for a render only
};

// The arguments after the program name. Refusals are the message after "lumvex: "; the two
// loop refusals go on with a line feed and the usage text.
Result<LumvexCommand> parse_lumvex_args(std::span<const std::string_view> args);

// Seven lines, no line feed after the last.
std::string_view lumvex_usage_text();

// The whole program short of printing: what goes to standard output (usage, interface name
// or the render driver's result line, each with its line feed), or the refusal.
Result<std::string> run_lumvex(std::span<const std::string_view> args);
