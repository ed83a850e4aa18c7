// pelmor: crops a float64 window into float32 (see pelmor/pelmor_crop.h).
#include <string>
#include <vector>

#include "export_common/export_output.h"
#include "window_crop/pelmor_crop.h"

int main(int argc, char** argv) {
    ignore_export_write_signals();
    const std::vector<std::string> words(argv + 1, argv + argc);
    const Result<std::string> line = run_pelmor(words);
    if (!line) return print_error_line("ERROR: ", line.error());
    return print_success_line(*line);
}
