// fendrel: rewrites a history frame as CM1 r21.1 GrADS records (see fendrel/fendrel_cli.h).
#include <new>
#include <string>
#include <vector>

#include "export_common/export_output.h"
#include "history_grads/fendrel_cli.h"

int main(int argc, char** argv) {
    ignore_export_write_signals();
    // A host that will not give the memory a run needs ends it with one line, as every
    // other refusal does, not with an abort.
    try {
        const std::vector<std::string> words(argv + 1, argv + argc);
        const Result<std::string> line = run_fendrel(words);
        if (!line) return print_error_line("kz3-fendrel: ", line.error());
        return print_success_line(*line);
    } catch (const std::bad_alloc&) {
        return print_error_line("kz3-fendrel: ", "this host did not give back the memory the run needs");
    }
}
