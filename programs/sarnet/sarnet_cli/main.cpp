// sarnet: the CM1 r21.1 flat-grid scientific initial state and its snapshots.
#include <new>
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "sarnet_cli/sarnet_cli.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    // The scientific state takes hundreds of MB: a host that will not give them ends the run with
    // one line, after the unwinding has removed any temporary, not with an abort.
    try {
        const Result<std::string> output = run_sarnet(words);
        if (!output) return print_refusal("sarnet: ", output.error());
        print_result_text(*output);
    } catch (const std::bad_alloc&) {
        return print_refusal("sarnet: ", "this host did not give back the memory the run needs");
    }
    return 0;
}
