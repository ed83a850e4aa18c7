// kestrine's inputs: the first byte picks the operator manifest, the scheduler extension or
// the source identities document; each is loaded or refused in one line.
#include "hostile/fuzz/fuzz_support.h"
#include "kz3_checkpoint/operator_manifest.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "kz3_checkpoint/source_identities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            require_one_line_refusal(parse_operator_manifest(text));
            break;
        case 1:
            require_one_line_refusal(parse_scheduler_extension(text));
            break;
        default:
            require_one_line_refusal(load_source_identities(fuzz_scratch_file("identities.json", text)));
            break;
    }
    return 0;
}
