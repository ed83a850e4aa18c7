// fendrel's history field table: any table text is read or refused in one line.
#include "history_grads/fendrel_table.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require_one_line_refusal(parse_field_table(fuzz_text(data, size), "/frame"));
    return 0;
}
