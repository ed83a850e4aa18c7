#include "base/input_file.h"

#include "base/input_file_internal.h"
#include "base/owned_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/messages.h"

namespace {

// Tests swap a link or FIFO in here; see input_file_internal.h.
void (*between_look_and_open)(const char* path) = nullptr;

// A cap without a refusal only bounds the read: the caller judges the length later.
std::optional<std::string> cap_refusal(const std::optional<InputSizeCap>& cap, std::uint64_t size_nbytes) {
    if (cap && cap->refusal && size_nbytes > cap->max_nbytes) return cap->refusal(size_nbytes);
    return std::nullopt;
}

std::string text_or_read_failed(const std::function<std::string(std::string_view)>& finer,
                                const InputFileTexts& texts, std::string_view os_error) {
    return finer ? finer(os_error) : texts.read_failed(os_error);
}

// The look at the path decides the refusal a plain misuse gets; the checks on the open
// descriptor decide what is read, so nothing swapped in between is read or waited on.
// With `unchanging`, the descriptor's size must be the look's.
Result<OpenedInput> open_checked_input(std::string_view path, const InputFileTexts& texts,
                                       const std::optional<InputSizeCap>& cap,
                                       const UnchangingSizeTexts* unchanging = nullptr,
                                       InputLinks links = InputLinks::refuse) {
    const std::string path_z(path);
    const bool follows_links = links == InputLinks::follow;
    struct stat link_status {};
    const int looked = follows_links ? ::stat(path_z.c_str(), &link_status) : ::lstat(path_z.c_str(), &link_status);
    if (looked != 0) return fail(texts.inspect_failed(os_error_text(errno)));
    if (!S_ISREG(link_status.st_mode)) return fail(texts.not_regular);
    const std::uint64_t looked_nbytes = static_cast<std::uint64_t>(link_status.st_size);
    if (auto refusal = cap_refusal(cap, looked_nbytes)) return fail(*refusal);
    if (between_look_and_open != nullptr) between_look_and_open(path_z.c_str());

    OwnedDescriptor file{-1};
    do {
        file.fd = ::open(path_z.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follows_links ? 0 : O_NOFOLLOW));
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        if (errno == ELOOP && !follows_links) return fail(texts.not_regular);
        return fail(text_or_read_failed(texts.open_failed, texts, os_error_text(errno)));
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) {
        return fail(text_or_read_failed(texts.inspect_opened_failed, texts, os_error_text(errno)));
    }
    if (!S_ISREG(opened.st_mode)) return fail(texts.not_regular);
    const std::uint64_t size_nbytes = static_cast<std::uint64_t>(opened.st_size);
    if (unchanging != nullptr && size_nbytes != looked_nbytes) return fail(unchanging->changed_before_read);
    if (auto refusal = cap_refusal(cap, size_nbytes)) return fail(*refusal);
    return OpenedInput{std::move(file), size_nbytes};
}

// One read, retried when a signal interrupts it: returns the byte count or -1 with errno.
ssize_t read_retrying(int fd, char* into, std::size_t nbytes) {
    ssize_t n = 0;
    do {
        n = ::read(fd, into, nbytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

template <class Bytes>
Result<Bytes> read_descriptor_bounded_into(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    Bytes content;
    std::size_t filled = 0;
    // The expected size plus one byte shows at once whether the file grew; a file that did
    // grow gets a buffer twice as large each time, up to the limit.
    std::uint64_t buffer_nbytes =
        std::min(expected_nbytes < UINT64_MAX ? expected_nbytes + 1 : UINT64_MAX, limit_nbytes);
    int read_error = 0;
    bool at_end = false;
    while (!at_end && filled < limit_nbytes) {
        // read() fills the buffer itself: no zero fill first and no copy through a chunk.
        const auto fill = [&](char* data, std::size_t nbytes) {
            while (filled < nbytes) {
                const ssize_t n = read_retrying(fd, data + filled, std::min<std::size_t>(nbytes - filled, 1u << 30));
                if (n < 0) {
                    read_error = errno;
                    break;
                }
                if (n == 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<std::size_t>(n);
            }
            return filled;
        };
        try {
            content.resize_and_overwrite(static_cast<std::size_t>(buffer_nbytes), fill);
        } catch (const std::exception&) {
            return fail("out of memory");
        }
        if (read_error != 0) return fail(os_error_text(read_error));
        buffer_nbytes = buffer_nbytes > limit_nbytes / 2 ? limit_nbytes : 2 * buffer_nbytes;
    }
    return content;
}

}  // namespace

void set_input_file_swap_seam(void (*seam)(const char* path)) { between_look_and_open = seam; }

Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    return read_descriptor_bounded_into<std::string>(fd, expected_nbytes, limit_nbytes);
}

Result<LargeBytes> read_descriptor_bounded_large(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    return read_descriptor_bounded_into<LargeBytes>(fd, expected_nbytes, limit_nbytes);
}

Result<OpenedInput> open_input_file(std::string_view path, const InputFileTexts& texts,
                                    const std::optional<InputSizeCap>& cap, InputLinks links) {
    return open_checked_input(path, texts, cap, nullptr, links);
}

Result<std::string> read_input_file(std::string_view path, const InputFileTexts& texts,
                                    const std::optional<InputSizeCap>& cap) {
    Result<OpenedInput> opened = open_checked_input(path, texts, cap);
    if (!opened) return fail(std::move(opened.error()));
    // One byte past the cap tells a file that grew from one that did not; a cap at the
    // top of the range has no byte past it.
    const std::uint64_t read_limit = cap && cap->max_nbytes < UINT64_MAX ? cap->max_nbytes + 1 : UINT64_MAX;
    Result<std::string> content = read_descriptor_bounded(opened->file.fd, opened->size_nbytes, read_limit);
    if (!content) return fail(texts.read_failed(content.error()));
    // A file that grew past its cap while being read is refused by the size it reached.
    if (auto refusal = cap_refusal(cap, content->size())) return fail(*refusal);
    return content;
}


Result<void> stream_input_file(std::string_view path, const InputFileTexts& texts, std::size_t chunk_nbytes,
                               const std::function<void(std::string_view chunk)>& consume) {
    Result<OpenedInput> opened = open_checked_input(path, texts, std::nullopt);
    if (!opened) return fail(std::move(opened.error()));
    std::unique_ptr<char[]> buffer;
    try {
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

Result<LargeBytes> read_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, const UnchangingSizeTexts& size_texts) {
    Result<OpenedInput> opened = open_checked_input(path, texts, cap, &size_texts);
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
    if (read_error) return fail(texts.read_failed(os_error_text(*read_error)));
    if (read_nbytes != expected_nbytes) return fail(size_texts.changed_while_reading(expected_nbytes, read_nbytes));
    return content;
}

Result<std::string> read_regular_input_file(std::string_view label, std::string_view path,
                                            const std::optional<InputSizeCap>& cap) {
    const std::string where = std::string(label) + " " + display_word(path_display(path)) + ": ";
    const InputFileTexts texts{
        [&](std::string_view why) { return io_error_text("could not inspect " + where + std::string(why)); },
        io_error_text(std::string(label) + " must be a regular non-symlink file"),
        [&](std::string_view why) { return io_error_text("could not read " + where + std::string(why)); },
    };
    return read_input_file(path, texts, cap);
}
