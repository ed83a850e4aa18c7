#pragma once

#include <string_view>

// For entry points only. Writes the text to standard output; a standard output that
// cannot be written is a broken invariant (status 101).
void print_result_text(std::string_view text);

// Writes one refusal to standard error as prefix + message + "\n" and returns the
// status to exit with. An error line that cannot be written stops with status 101.
int print_refusal(std::string_view prefix, std::string_view message, int status = 2);
