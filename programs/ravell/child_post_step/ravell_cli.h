#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The ravell command line: one command chosen by the number of words and the first word
// (case-sensitive), its arguments read in a fixed order, one worker run. Returns the text
// to print on standard output (without its line feed), or the refusal to print after
// "ravell: ".
namespace child_post_step {

Result<std::string> run_ravell(std::span<const std::string_view> words);

// What the entry point prints when the host refuses memory during a command: the arenas'
// buffers are refused with their byte counts where they are asked for, and any other
// allocation that fails ends the command by name, never by an abort.
std::string ravell_memory_refusal(std::span<const std::string_view> words);

// The eleven usage lines, without a final line feed.
std::string_view ravell_usage_text();

}  // namespace child_post_step
