// brosk: the mass-point wind speed of a forecast checkpoint as a GrADS volume and control
// file (see brosk/brosk_run.h).
#include <string>
#include <string_view>
#include <vector>

#include "base/program_output.h"
#include "wind_speed/brosk_run.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::expected<std::string, BroskFailure> result = run_brosk(words);
    if (!result) return print_refusal("", result.error().message, result.error().status);
    print_result_text(*result + "\n");
    return 0;
}
