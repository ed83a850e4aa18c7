// ravell: prints the layout of the paired checkpoint and history frame of one completed
// large step for the real 50 m child and the idealized isnd=7 families.
#include <new>
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "child_post_step/ravell_cli.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Unwinding has given the arenas back by the time the refusal is built.
    try {
        const Result<std::string> output = child_post_step::run_ravell(words);
        if (!output) return print_refusal("ravell: ", output.error());
        print_result_text(*output + "\n");
    } catch (const std::bad_alloc&) {
        return print_refusal("ravell: ", child_post_step::ravell_memory_refusal(words));
    }
    return 0;
}
