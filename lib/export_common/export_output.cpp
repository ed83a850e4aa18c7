/*
 * Exit-path helpers for the exporters' entry points: each writes one whole line through
 * write_whole_buffer and turns the outcome into an exit status, and one sets the write-related
 * signals to be ignored.
 */
#include "export_common/export_output.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "export_common/export_io.h"

int print_success_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    return write_whole_buffer(STDOUT_FILENO, line) ? 0 : 101;
}

int print_error_line(std::string_view prefix, std::string_view message) {
    std::string line(prefix);
    line.append(message).push_back('\n');
    (void)write_whole_buffer(STDERR_FILENO, line);
    return 2;
}

void ignore_export_write_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
