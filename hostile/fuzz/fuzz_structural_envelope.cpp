// sarnet's envelope decoder: any file is decoded or refused in one line; a decoded envelope
// goes on to the reconstruction check, which also refuses in one line or passes.
#include "hostile/fuzz/fuzz_support.h"
#include "structural_envelope/structural_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LargeBytes bytes(reinterpret_cast<const char*>(data), size);
    const Result<StructuralEnvelope> decoded = decode_structural_envelope(std::move(bytes));
    require_one_line_refusal(decoded);
    if (decoded) require_one_line_refusal(check_canonical_reconstruction(*decoded));
    return 0;
}
