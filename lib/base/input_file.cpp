/*
 * Opens and reads regular input files, with each refusal worded by the caller's InputFileTexts.
 * Every entry point goes through open_checked_input, which can first look at the path to word a
 * plain misuse, then opens without blocking and re-checks the open descriptor, so only a regular
 * file is read. The size check runs on the look and again on the descriptor; the readers then read
 * with a byte limit into a growing buffer, in fixed chunks, or, for unchanging files, into a
 * buffer of the opened size while counting any surplus. The text builders pair each failure kind
 * with a prefix naming the file.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/input_file_internal.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"

namespace {

// Tests swap a link or FIFO in here; see input_file_internal.h.
void (*between_look_and_open)(const char* path) = nullptr;

// The system refuses such a name as a whole; cutting it at the NUL would name another file.
constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";

// An empty check admits every size.
std::optional<std::string> size_refusal(const InputSizeCheck& size_check, std::uint64_t size_nbytes) {
    if (!size_check) return std::nullopt;
    return size_check(size_nbytes);
}

// The look at the path decides the refusal a plain misuse gets; the checks on the open
// descriptor decide what is read, so nothing swapped in between is read or waited on.
// With `changed_before_read`, the descriptor's size must be the look's.
Result<OpenedInput> open_checked_input(std::string_view path, const InputFileTexts& texts, InputOpening opening,
                                       const InputSizeCheck& size_check,
                                       const std::string_view* changed_before_read = nullptr) {
    const bool follows_links = opening.links == InputLinks::follow;
    // The refusal is worded as the look's failure when a look would have come first, and as the
    // open's otherwise.
    if (path.find('\0') != std::string_view::npos) {
        return fail(opening.looks_before_open ? texts.inspect_failed(nul_in_path) : texts.open_failed(nul_in_path));
    }
    const std::string path_z(path);
    std::uint64_t looked_nbytes = 0;
    if (opening.looks_before_open) {
        struct stat look {};
        // lstat when links are not followed, so a link at the path is seen as a link and refused
        // as not regular.
        const int looked = follows_links ? ::stat(path_z.c_str(), &look) : ::lstat(path_z.c_str(), &look);
        if (looked != 0) return fail(texts.inspect_failed(os_error_text(errno)));
        if (!S_ISREG(look.st_mode)) return fail(texts.not_regular);
        looked_nbytes = static_cast<std::uint64_t>(look.st_size);
        // Refused on the look, an oversized file is never opened.
        if (auto refusal = size_refusal(size_check, looked_nbytes)) return fail(std::move(*refusal));
        if (between_look_and_open != nullptr) between_look_and_open(path_z.c_str());
    }

    OwnedDescriptor file{-1};
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO swapped in after the look; O_NOFOLLOW
        // refuses a link as the last component when links are not followed.
        file.fd = ::open(path_z.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follows_links ? 0 : O_NOFOLLOW));
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        // After a look that saw a regular file, a link the open refuses was swapped in.
        if (errno == ELOOP && !follows_links && opening.looks_before_open) return fail(texts.not_regular);
        return fail(texts.open_failed(os_error_text(errno)));
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return fail(texts.inspect_opened_failed(os_error_text(errno)));
    // The descriptor is checked again, since what was opened need not be what was looked at.
    if (!S_ISREG(opened.st_mode)) return fail(texts.not_regular);
    const std::uint64_t size_nbytes = static_cast<std::uint64_t>(opened.st_size);
    if (changed_before_read != nullptr && size_nbytes != looked_nbytes) {
        return fail(std::string(*changed_before_read));
    }
    if (auto refusal = size_refusal(size_check, size_nbytes)) return fail(std::move(*refusal));
    return OpenedInput{std::move(file), size_nbytes};
}

std::string read_failure_text(DescriptorReadFailure failure) {
    // An error number of 0 marks a buffer that could not be allocated.
    return failure.error_number == 0 ? std::string("out of memory") : os_error_text(failure.error_number);
}

}  // namespace

void set_input_file_swap_seam(void (*seam)(const char* path)) { between_look_and_open = seam; }

// For example, reason_after("x") turns "denied" into "x: denied".
std::function<std::string(std::string_view reason)> reason_after(std::string where) {
    return [where = std::move(where)](std::string_view reason) { return where + ": " + std::string(reason); };
}

// Each reason-taking text shares the same prefix; only not_regular is a fixed sentence.
InputFileTexts input_file_texts(std::string_view where) {
    const std::string context(where);
    return {reason_after(context), context + ": not a regular file", reason_after(context), reason_after(context),
            reason_after(context)};
}

InputFileTexts regular_input_file_texts(std::string_view label, std::string_view path) {
    const std::string where = std::string(label) + " " + display_word(path_display(path));
    const std::string could_not_read = io_error_text("could not read " + where);
    return {reason_after(io_error_text("could not inspect " + where)),
            io_error_text(std::string(label) + " must be a regular non-symlink file"), reason_after(could_not_read),
            reason_after(could_not_read), reason_after(could_not_read)};
}

InputFileTexts sealed_input_file_texts(std::string_view noun, std::string_view opened_noun, std::string_view path) {
    const std::string named = std::string(noun) + " " + display_word(path_display(path));
    return {reason_after("cannot inspect " + named), named + " is not a regular non-symlink file",
            reason_after("cannot open " + named), reason_after("cannot inspect opened " + std::string(opened_noun)),
            reason_after("cannot read " + std::string(opened_noun) + " " + display_word(path_display(path)))};
}

InputSizeCheck size_at_most(InputSizeCap cap) {
    // The cap is inclusive: a size equal to max_nbytes passes.
    return [cap = std::move(cap)](std::uint64_t size_nbytes) -> std::optional<std::string> {
        if (size_nbytes > cap.max_nbytes) return cap.refusal(size_nbytes);
        return std::nullopt;
    };
}

Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    auto read = read_descriptor_bounded_as<std::string>(fd, expected_nbytes, limit_nbytes);
    if (!read) return fail(read_failure_text(read.error()));
    return std::move(*read);
}

Result<LargeBytes> read_descriptor_bounded_large(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    auto read = read_descriptor_bounded_as<LargeBytes>(fd, expected_nbytes, limit_nbytes);
    if (!read) return fail(read_failure_text(read.error()));
    return std::move(*read);
}

Result<OpenedInput> open_input_file(std::string_view path, const InputFileTexts& texts, InputOpening opening,
                                    const InputSizeCheck& size_check) {
    return open_checked_input(path, texts, opening, size_check);
}

Result<std::string> read_input_file(std::string_view path, const InputFileTexts& texts, InputOpening opening) {
    // With UINT64_MAX as the limit, only end of file stops the read.
    return read_input_file_up_to(path, texts, UINT64_MAX, opening);
}

Result<std::string> read_capped_input_file(std::string_view path, const InputFileTexts& texts, const InputSizeCap& cap,
                                           InputOpening opening) {
    const InputSizeCheck check = size_at_most(cap);
    Result<OpenedInput> opened = open_checked_input(path, texts, opening, check);
    if (!opened) return fail(std::move(opened.error()));
    // One byte past the cap tells a file that grew from one that did not; a cap at the
    // top of the range has no byte past it.
    const std::uint64_t read_limit = cap.max_nbytes < UINT64_MAX ? cap.max_nbytes + 1 : UINT64_MAX;
    Result<std::string> content = read_descriptor_bounded(opened->file.fd, opened->size_nbytes, read_limit);
    if (!content) return fail(texts.read_failed(content.error()));
    // Checked again on the bytes actually read, because the file can grow after the descriptor
    // reported its size.
    if (auto refusal = check(content->size())) return fail(std::move(*refusal));
    return content;
}

Result<std::string> read_input_file_up_to(std::string_view path, const InputFileTexts& texts,
                                          std::uint64_t limit_nbytes, InputOpening opening) {
    // No size check here: a longer file is cut at limit_nbytes without any refusal.
    Result<OpenedInput> opened = open_checked_input(path, texts, opening, {});
    if (!opened) return fail(std::move(opened.error()));
    Result<std::string> content = read_descriptor_bounded(opened->file.fd, opened->size_nbytes, limit_nbytes);
    if (!content) return fail(texts.read_failed(content.error()));
    return content;
}

Result<void> stream_input_file(std::string_view path, const InputFileTexts& texts, std::size_t chunk_nbytes,
                               const std::function<void(std::string_view chunk)>& consume) {
    Result<OpenedInput> opened = open_checked_input(path, texts, {}, {});
    if (!opened) return fail(std::move(opened.error()));
    std::unique_ptr<char[]> buffer;
    try {
        // With a chunk size of zero the first read returns 0, and the stream ends at once as a
        // success.
        buffer = std::make_unique<char[]>(chunk_nbytes);
    } catch (const std::exception&) {
        return fail(texts.read_failed("out of memory"));
    }
    for (;;) {
        const ssize_t n = read_retrying(opened->file.fd, buffer.get(), chunk_nbytes);
        if (n < 0) return fail(texts.read_failed(os_error_text(errno)));
        if (n == 0) return {};
        consume(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
}

Result<OpenedInput> open_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, std::string_view changed_before_read) {
    return open_checked_input(path, texts, {}, size_at_most(cap), &changed_before_read);
}

Result<LargeBytes> read_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, const UnchangingSizeTexts& size_texts) {
    Result<OpenedInput> opened = open_unchanging_input_file(path, texts, cap, size_texts.changed_before_read);
    if (!opened) return fail(std::move(opened.error()));
    const std::uint64_t expected_nbytes = opened->size_nbytes;
    LargeBytes content;
    std::uint64_t read_nbytes = 0;
    std::optional<int> read_error;
    // Filled straight from the file, never zero-filled first; bytes past the size the
    // descriptor gave are read into scratch only to be counted.
    const auto fill = [&](char* buffer, std::size_t nbytes) {
        while (read_nbytes < nbytes) {
            const ssize_t n = read_retrying(opened->file.fd, buffer + read_nbytes,
                                            std::min<std::size_t>(nbytes - read_nbytes, std::size_t{1} << 30));
            if (n < 0) read_error = errno;
            if (n <= 0) break;
            read_nbytes += static_cast<std::uint64_t>(n);
        }
        return static_cast<std::size_t>(read_nbytes);
    };
    try {
        content.resize_and_overwrite(static_cast<std::size_t>(expected_nbytes), fill);
    } catch (const std::exception&) {
        return fail(texts.read_failed("out of memory"));
    }
    // Only a file that filled the buffer can hold more: it is counted to word the refusal.
    if (!read_error && read_nbytes == expected_nbytes) {
        char scratch[65536];
        for (;;) {
            const ssize_t n = read_retrying(opened->file.fd, scratch, sizeof scratch);
            if (n < 0) read_error = errno;
            if (n <= 0) break;
            read_nbytes += static_cast<std::uint64_t>(n);
        }
    }
    // A read error is reported before any size mismatch.
    if (read_error) return fail(texts.read_failed(os_error_text(*read_error)));
    if (read_nbytes != expected_nbytes) return fail(size_texts.changed_while_reading(expected_nbytes, read_nbytes));
    return content;
}

Result<std::string> read_regular_input_file(std::string_view label, std::string_view path) {
    // Reads with the default opening, with no size cap and no byte limit.
    return read_input_file(path, regular_input_file_texts(label, path));
}
