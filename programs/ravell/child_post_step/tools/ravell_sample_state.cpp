// ravell_sample_state OUTPUT_DIR: writes a deterministic post-step pair source of the
// sealed domain (the raw checkpoint arena, a history arena for each family, the child
// full state, the operator manifest, the scheduler extension and the idealized
// authority) and prints the digests and clock values the publish commands take, so the
// ravell road can be run without the model.
#include <string_view>

#include "base/program_output.h"
#include "child_post_step/ravell_sample.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    constexpr std::string_view prefix = "ravell_sample_state: ";
    if (argc != 2) return print_refusal(prefix, "usage: ravell_sample_state OUTPUT_DIR");
    const Result<std::string> line = child_post_step::write_ravell_sample_state(argv[1]);
    if (!line) return print_refusal(prefix, line.error());
    print_result_text(*line + "\n");
    return 0;
}
