#pragma once

#include <string_view>

// For the exporters' entry points only.

// Writes the text and a line feed to standard output and returns the exit status: 0, or
// 101 when standard output cannot be written (a result that was not delivered is a bug
// for the caller to see, never a success).
int print_success_line(std::string_view text);

// Writes prefix + message + line feed to standard error and returns 2.
int print_error_line(std::string_view prefix, std::string_view message);

// A closed reader of our output, or a file-size limit reached while writing, must not kill
// the process before it reports: both show up as failed writes.
void ignore_export_write_signals();
