// dorvish: seals a declared Cartesian registry inventory and its raw arena as a restart
// checkpoint, prints its layout, inspects a restart against independently given digests
// and restores it.

#include <string>
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "cartesian_restart/dorvish_cli.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Result<std::string> result = run_dorvish(words);
    if (!result) return print_refusal("dorvish: ", result.error());
    print_result_text(*result + "\n");
    return 0;
}
