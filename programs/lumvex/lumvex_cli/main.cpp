// lumvex: renders one record of model history as a PNG storm product with text metadata.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "lumvex_cli/lumvex_cli.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    // Paths keep their bytes; the parser makes text of everything else.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The large buffers are refused by name where they are taken; this catches whatever small
    // allocation fails after them, once the unwinding has removed the decoder's directory.
    try {
        const Result<std::string> output = run_lumvex(args);
        if (!output) return print_refusal("lumvex: ", output.error());
        print_result_text(*output);
    } catch (const std::bad_alloc&) {
        return print_refusal("lumvex: ", "this host did not give back the memory the run needs");
    }
    return 0;
}
