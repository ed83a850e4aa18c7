// CM1 namelists: any text parses or is refused in one line under both unknown-field
// policies; a parsed document normalizes and reads back to the same document.
#include "cm1_namelist/canonical_namelist.h"
#include "cm1_namelist/namelist_parser.h"
#include "hostile/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_text(data, size);
    require_one_line_refusal(parse_namelist(text, UnknownFieldPolicy::report));
    const Result<NamelistDocument> document = parse_namelist_document(text);
    require_one_line_refusal(document);
    if (!document) return 0;
    const Result<void> round_trip = normalize_round_trip(*document);
    if (!round_trip) fuzz_promise_broken("normalized text does not read back: " + round_trip.error());
    return 0;
}
