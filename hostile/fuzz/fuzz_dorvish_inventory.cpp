// dorvish's inputs: the first byte picks the restart inventory or the scheduler blob; each is
// read or refused in one line.
#include "cartesian_restart/restart_inventory.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz_text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        require_one_line_refusal(parse_restart_inventory(text));
    } else {
        require_one_line_refusal(parse_scheduler_blob(text));
    }
    return 0;
}
