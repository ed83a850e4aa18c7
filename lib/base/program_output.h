#pragma once

#include <string_view>

// For entry points only. Writes the text to standard output; a standard output that
// cannot be written is a broken invariant (status 101).
void print_result_text(std::string_view text);

// Writes one refusal to standard error as prefix + message + "\n" and returns the
// status to exit with. An error line that cannot be written stops with status 101.
int print_refusal(std::string_view prefix, std::string_view message, int status = 2);

// For entry points, first thing: a reader that went away and a file-size limit reached while
// writing show up as failed writes (a refusal, or status 101 for standard output), never as
// death by signal with a temporary left behind.
void ignore_write_signals();
