/*
 * Implements the tolvry commands. Only document inspection works: it reads the input, parses it
 * into a namelist document and returns the document's JSON text. The other four commands return a
 * refusal that names the command.
 */
#include "cm1_namelist/tolvry_commands.h"

#include "base/fatal.h"
#include "base/utf8.h"
#include "cm1_namelist/tolvry_files.h"

namespace {

// A read failure passes through as the error. The parse result, success or failure, is returned
// unchanged.
Result<NamelistDocument> read_document(std::string_view input_path) {
    const Result<std::string> bytes = read_namelist_input(input_path);
    if (!bytes) return fail(bytes.error());
    return parse_namelist_document(*bytes);
}

std::unexpected<std::string> not_yet(std::string_view command) {
    return fail("tolvry " + std::string(command) + " is not available in this build");
}

}  // namespace

Result<std::string> run_inspect_document(std::string_view input_path) {
    Result<NamelistDocument> document = read_document(input_path);
    if (!document) return fail(document.error());
    if (validate_utf8(document->document_json)) fatal_invariant("namelist document text is UTF-8");
    // Moves the JSON out of the local document instead of copying it.
    return std::move(document->document_json);
}

Result<std::string> run_inspect_json(std::string_view, UnknownFieldPolicy) { return not_yet("inspect --json"); }
Result<std::string> run_normalize(std::string_view, std::string_view) { return not_yet("normalize"); }
Result<std::string> run_bind(std::string_view, std::string_view) { return not_yet("bind"); }
Result<std::string> run_check_checkpoint(std::string_view) { return not_yet("check-checkpoint"); }
