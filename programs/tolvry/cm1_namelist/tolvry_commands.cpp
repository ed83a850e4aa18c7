/*
 * Implements the tolvry commands, each taking a namelist path and returning the text for standard
 * output. Every command except JSON inspection reads and parses the file into a NamelistDocument
 * through read_document. JSON inspection instead parses under the chosen unknown-field policy.
 * normalize and bind write their output file and then return a receipt, so the receipt is only
 * produced once the write has succeeded. check-checkpoint always ends in a refusal.
 */
#include "cm1_namelist/tolvry_commands.h"

#include "base/fatal.h"
#include "base/utf8.h"
#include "cm1_namelist/canonical_namelist.h"
#include "cm1_namelist/configuration_binding.h"
#include "cm1_namelist/namelist_inspection.h"
#include "cm1_namelist/tolvry_files.h"

namespace {

// A read failure, such as a wrong file kind, size or missing path, is returned before any parsing.
Result<NamelistDocument> read_document(std::string_view input_path) {
    const Result<std::string> bytes = read_namelist(input_path);
    if (!bytes) return fail(bytes.error());
    return parse_namelist_document(*bytes);
}

}  // namespace

Result<std::string> run_inspect_document(std::string_view input_path) {
    Result<NamelistDocument> document = read_document(input_path);
    if (!document) return fail(document.error());
    // Non-UTF-8 document text is a program fault here, not a refusal.
    if (validate_utf8(document->document_json)) fatal_invariant("namelist document text is UTF-8");
    return std::move(document->document_json);
}

Result<std::string> run_inspect_json(std::string_view input_path, UnknownFieldPolicy policy) {
    const Result<std::string> bytes = read_namelist(input_path);
    if (!bytes) return fail(bytes.error());
    // The policy decides what parse_namelist does with fields the schema does not know.
    const Result<NamelistParse> parse = parse_namelist(*bytes, policy);
    if (!parse) return fail(parse.error());
    Result<std::string> inspection = build_inspection_json(*parse);
    if (!inspection) return fail(inspection.error());
    if (validate_utf8(*inspection)) fatal_invariant("namelist inspection text is UTF-8");
    return std::move(*inspection);
}

// The round trip is proven before the output exists, so a failing proof leaves no file.
Result<std::string> run_normalize(std::string_view input_path, std::string_view output_path) {
    const Result<NamelistDocument> document = read_document(input_path);
    if (!document) return fail(document.error());
    const Result<void> proven = normalize_round_trip(*document);
    if (!proven) return fail(proven.error());
    const Result<void> written = write_output_file(output_path, render_canonical_namelist(*document));
    if (!written) return fail(written.error());
    return normalize_receipt_text(*document);
}

Result<std::string> run_bind(std::string_view input_path, std::string_view output_path) {
    const Result<NamelistDocument> document = read_document(input_path);
    if (!document) return fail(document.error());
    // The binding is built in full before the output file is created, so a refused binding leaves
    // no file.
    const Result<NamelistBinding> binding = build_binding_json(*document);
    if (!binding) return fail(binding.error());
    const Result<void> written = write_output_file(output_path, binding->binding_json);
    if (!written) return fail(written.error());
    return binding_receipt_text(*binding);
}

Result<std::string> run_check_checkpoint(std::string_view input_path) {
    const Result<NamelistDocument> document = read_document(input_path);
    if (!document) return fail(document.error());
    // Whatever the input, a successful admission stops the program, so this command only ever
    // returns the admission's refusal message.
    const Result<void> admitted = check_checkpoint_admission(document->groups);
    if (admitted) fatal_invariant("arbitrary checkpoint admission is fail-closed in v1");
    return fail(admitted.error());
}
