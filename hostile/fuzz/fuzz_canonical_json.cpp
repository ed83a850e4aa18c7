// Canonical JSON: any bytes parse or are refused in one line; a parsed value's canonical
// text is a fixed point (it parses and writes back to the same bytes).
#include "hostile/fuzz/fuzz_support.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Result<JsonValue> parsed = parse_canonical_json(fuzz_text(data, size));
    require_one_line_refusal(parsed);
    if (!parsed) return 0;
    const std::string canonical = json_to_canonical_string(*parsed);
    const Result<JsonValue> again = parse_canonical_json(canonical);
    if (!again) fuzz_promise_broken("canonical text does not parse: " + again.error());
    if (json_to_canonical_string(*again) != canonical) fuzz_promise_broken("canonical text is not a fixed point");
    return 0;
}
