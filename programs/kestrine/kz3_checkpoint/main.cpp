// kestrine: seals a raw KZ3 model arena as a .cm1fcp forecast checkpoint, prints its
// layout, inspects a checkpoint against independently given digests and restores it.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "base/new_file.h"
#include "base/program_output.h"
#include "base/utf8.h"
#include "kz3_checkpoint/kestrine_cli.h"

namespace {

// A line that cannot be written is not a refusal: there is nowhere left to report one.
void write_line_or_stop(int fd, std::string_view stream_name, std::string line) {
    line.push_back('\n');
    const WriteOutcome outcome = write_all_fd(fd, line.data(), line.size());
    if (outcome.error_number != 0 || outcome.wrote_zero) {
        fatal_invariant("kestrine: failed printing to " + std::string(stream_name) + ": " +
                        write_outcome_text(outcome));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ignore_write_signals();
    for (int i = 0; i < argc; ++i) {
        if (validate_utf8(argv[i])) {
            fatal_invariant("kestrine: command-line word " + std::to_string(i) + " is not valid UTF-8");
        }
    }
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Result<std::string> result = run_kestrine(words);
    if (!result) {
        write_line_or_stop(STDERR_FILENO, "stderr", "kestrine: " + result.error());
        return 2;
    }
    write_line_or_stop(STDOUT_FILENO, "stdout", *result);
    return 0;
}
