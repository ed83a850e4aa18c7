// tolvry: reads CM1 r21.1 namelists against the compiled support schema.
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "cm1_namelist/tolvry_cli.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    const Result<std::string> output = run_tolvry(words);
    if (!output) return print_refusal("tolvry: ", output.error());
    print_result_text(*output + "\n");
    return 0;
}
