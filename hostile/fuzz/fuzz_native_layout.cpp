// sarnet's native capture layout: any layout text is read or refused in one line, and a read
// layout is checked against the scientific state's own rows.
#include "hostile/fuzz/fuzz_support.h"
#include "native_comparison/native_layout.h"
#include "scientific/scientific_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScientificState state = initialize_scientific_state();
    fuzz_scratch_file("run7.post-getset-layout.tsv", fuzz_text(data, size));
    const Result<std::string> prefix = find_capture_prefix(fuzz_scratch_directory());
    require_one_line_refusal(prefix);
    if (!prefix) return 0;
    const Result<NativeLayout> layout = read_native_layout(fuzz_scratch_directory(), *prefix);
    require_one_line_refusal(layout);
    if (layout) require_one_line_refusal(check_layout_rows(*layout, state));
    return 0;
}
