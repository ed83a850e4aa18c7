// lumvex's GrADS descriptor reader: any control text is read or refused in one line.
#include "history_input/grads_control.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require_one_line_refusal(parse_grads_control(fuzz_text(data, size), "/frame/history.ctl"));
    return 0;
}
