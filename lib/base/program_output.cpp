/*
 * Entry-point output helpers. Whole-buffer writes go to standard output and standard error through
 * write_all_fd, and an error number or a write that made no progress is treated as a broken
 * invariant. A signal setting turns broken pipes and file-size limits into write errors.
 */
#include "base/program_output.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/fatal.h"
#include "base/new_file.h"

void print_result_text(std::string_view text) {
    const WriteOutcome outcome = write_all_fd(STDOUT_FILENO, text.data(), text.size());
    if (outcome.error_number != 0 || outcome.wrote_zero) {
        fatal_invariant("failed to write the result to standard output: " + write_outcome_text(outcome));
    }
}

int print_refusal(std::string_view prefix, std::string_view message, int status) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    const WriteOutcome outcome = write_all_fd(STDERR_FILENO, line.data(), line.size());
    if (outcome.error_number != 0 || outcome.wrote_zero) {
        fatal_invariant("failed to write the error line to standard error: " + write_outcome_text(outcome));
    }
    return status;
}

// With both signals ignored, write returns EPIPE or EFBIG instead of the process being killed.
void ignore_write_signals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}
