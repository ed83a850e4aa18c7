#include "structural_envelope/envelope_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/input_file.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"

namespace {

std::string could_not(std::string_view what, std::string_view path, std::string_view why) {
    return std::string(what) + " " + display_word(path_display(path)) + ": " + std::string(why);
}

// What a path means as written: a root, then its components. "." counts only in front.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (path.starts_with('/')) components.push_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(at, end - at);
        if (!component.empty() && (component != "." || (at == 0 && components.empty()))) {
            components.push_back(component);
        }
        at = end + 1;
    }
    return components;
}

}  // namespace

Result<StructuralEnvelope> read_structural_envelope_file(std::string_view path) {
    const std::string shown = display_word(path_display(path));
    const InputFileTexts texts{
        .inspect_failed = reason_after("could not inspect " + shown),
        .not_regular = "structural zero-step input is not a regular file: " + shown,
        .open_failed = reason_after("could not read " + shown),
        .inspect_opened_failed = reason_after("could not read " + shown),
        .read_failed = reason_after("could not read " + shown),
    };
    const InputSizeCap cap{structural_envelope_max_nbytes, [&](std::uint64_t size_nbytes) {
                               return "structural zero-step envelope " + shown + " is " + std::to_string(size_nbytes) +
                                      " bytes and exceeds the " + std::to_string(structural_envelope_max_nbytes) +
                                      "-byte v1 size limit";
                           }};
    const Result<OpenedInput> opened = open_input_file(path, texts, {.links = InputLinks::follow}, size_at_most(cap));
    if (!opened) return fail(opened.error());
    // One byte past the cap is enough for the decoder to refuse a file that grew.
    Result<LargeBytes> bytes =
        read_descriptor_bounded_large(opened->file.fd, opened->size_nbytes, structural_envelope_max_nbytes + 1);
    if (!bytes) return fail(texts.read_failed(bytes.error()));
    return decode_structural_envelope(std::move(*bytes));
}

bool is_same_path_as_written(std::string_view first, std::string_view second) {
    return first == second || path_components(first) == path_components(second);
}

Result<void> check_roundtrip_paths(std::string_view input, std::string_view output) {
    if (is_same_path_as_written(input, output)) return fail(io_error_text("roundtrip INPUT and OUTPUT must differ"));
    struct stat found {};
    // Anything at OUTPUT, a directory included, is refused; a name that cannot be looked up
    // (absent, a dangling link, no permission) is left to the exclusive create.
    if (::stat(std::string(output).c_str(), &found) == 0) {
        return fail(io_error_text("roundtrip output already exists: " + display_word(path_display(output))));
    }
    return {};
}

Result<void> roundtrip_structural_envelope(const StructuralEnvelope& envelope, std::string_view output) {
    // A guard: the reconstruction check has already proved the encoding is the input file,
    // so its digest is the envelope's artifact SHA-256.
    if (!encoding_equals_file(envelope)) return fail("internal round-trip changed the artifact SHA-256");
    const std::string output_z(output);
    std::uint64_t written_nbytes = 0;
    WriteOutcome outcome;
    {
        const OwnedDescriptor file{::open(output_z.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (file.fd < 0) return fail(could_not("could not write", output, os_error_text(errno)));
        for_each_encoded_range(envelope, [&](std::string_view range) {
            if (outcome.error_number != 0 || outcome.wrote_zero) return;
            outcome = write_all_fd(file.fd, range.data(), range.size());
            written_nbytes += range.size();
        });
        // The copy is proved by reading it back, not by the close: a failing close is not reported.
    }
    if (outcome.error_number != 0 || outcome.wrote_zero) {
        return fail(could_not("could not write", output, write_outcome_text(outcome)));
    }

    const OwnedDescriptor reread{::open(output_z.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (reread.fd < 0) return fail(could_not("could not read round-trip output", output, os_error_text(errno)));
    const Result<LargeBytes> read_back = read_descriptor_bounded_large(reread.fd, written_nbytes, written_nbytes + 1);
    if (!read_back) return fail(could_not("could not read round-trip output", output, read_back.error()));
    // Bytes equal to what was written are the input file's: they decode as it did and carry
    // its artifact SHA-256, so neither is computed again.
    const std::string not_byte_exact = "round-trip output " + display_word(path_display(output)) + " is not byte-exact";
    if (read_back->size() != written_nbytes) return fail(not_byte_exact);
    std::uint64_t at = 0;
    bool is_equal = true;
    for_each_encoded_range(envelope, [&](std::string_view range) {
        if (is_equal && !range.empty()) is_equal = std::memcmp(read_back->data() + at, range.data(), range.size()) == 0;
        at += range.size();
    });
    if (!is_equal) return fail(not_byte_exact);
    return {};
}
