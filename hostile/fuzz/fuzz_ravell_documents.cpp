// ravell's inputs: the first byte picks the idealized source authority (through its loader,
// against its own digest) or the child operator manifest; each is read or refused in one line.
#include "child_post_step/child_operator_manifest.h"
#include "child_post_step/idealized_source_authority.h"
#include "hostile/fuzz/fuzz_support.h"
#include "sha256/sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = fuzz_text(data + 1, size - 1);
    const std::string digest = sha256_hex(text);
    if ((data[0] & 1) == 0) {
        require_one_line_refusal(load_idealized_source_authority(fuzz_scratch_file("AUTHORITY.json", text), digest));
    } else {
        require_one_line_refusal(parse_child_operator_manifest(text, digest));
    }
    return 0;
}
