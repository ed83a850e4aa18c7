// kz3_sample_state OUTPUT_DIR: writes a deterministic production-size raw arena for profile 0
// (kz3-sample.f32le) with a matching operator manifest and scheduler extension, so the
// kestrine road can be run without the model.

#include <string>
#include <string_view>

#include "base/program_output.h"
#include "kz3_checkpoint/sample_state.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    if (argc != 2) return print_refusal("kz3_sample_state: ", "usage: kz3_sample_state OUTPUT_DIR");
    const Result<void> written = write_sample_state(argv[1]);
    if (!written) return print_refusal("kz3_sample_state: ", written.error());
    print_result_text(std::string(argv[1]) + "/kz3-sample.f32le\n");
    return 0;
}
