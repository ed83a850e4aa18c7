#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/large_bytes.h"
#include "base/owned_descriptor.h"
#include "base/result.h"

// A size cap on an input file: never more than max_nbytes + 1 bytes are read, whatever
// the file holds. With a refusal, the opened file's size is checked against the cap before
// anything is read and the caller's text (returned as is, without "I/O error: ") is the
// answer. Without one, a larger file yields its first max_nbytes + 1 bytes, so a reader
// whose length check comes later in its own order still sees that the cap was passed.
struct InputSizeCap {
    std::uint64_t max_nbytes = 0;
    std::function<std::string(std::uint64_t found_nbytes)> refusal;
};

// How one reader words its refusals; each tool keeps its own texts. The functions get
// the system's error text ("No such file or directory (os error 2)").
struct InputFileTexts {
    std::function<std::string(std::string_view os_error)> inspect_failed;  // the path's own status
    std::string not_regular;  // a link, directory, FIFO or device, at the path or on the descriptor
    std::function<std::string(std::string_view os_error)> read_failed;  // open or read
    // Finer texts for readers that word these steps apart; where one is empty,
    // read_failed words its step.
    std::function<std::string(std::string_view os_error)> open_failed = {};
    std::function<std::string(std::string_view os_error)> inspect_opened_failed = {};
};

// How a reader that must see one unchanging file words a size that moved: the open
// descriptor's size differs from the first look's, or the read found another length.
struct UnchangingSizeTexts {
    std::string changed_before_read;
    std::function<std::string(std::uint64_t expected_nbytes, std::uint64_t read_nbytes)> changed_while_reading;
};

// Whether the path may name a symbolic link to a regular file.
enum class InputLinks : std::uint8_t { refuse, follow };

// An input opened by open_input_file, and the size its descriptor reported.
struct OpenedInput {
    OwnedDescriptor file;
    std::uint64_t size_nbytes = 0;
};

// The checks of read_input_file up to the read: the path's type and, with a refusal, its
// size; then the open (without blocking) and the same checks on the descriptor, which
// decide what is read. With InputLinks::follow the path may be a link to a regular file.
Result<OpenedInput> open_input_file(std::string_view path, const InputFileTexts& texts,
                                    const std::optional<InputSizeCap>& cap, InputLinks links = InputLinks::refuse);

// Reads a whole input file. The path itself must be a regular file, not a symbolic link;
// the file is opened without following links and without blocking, and its type and
// size are taken from the open descriptor, so a link or FIFO swapped in after the first
// look is refused with `not_regular` and never read or waited on. Interrupted reads are
// retried.
Result<std::string> read_input_file(std::string_view path, const InputFileTexts& texts,
                                    const std::optional<InputSizeCap>& cap = std::nullopt);

// The same checks, then the file in pieces of at most `chunk_nbytes` bytes, in order, to
// `consume`: for digests of files too large to hold.
Result<void> stream_input_file(std::string_view path, const InputFileTexts& texts, std::size_t chunk_nbytes,
                               const std::function<void(std::string_view chunk)>& consume);

// read_input_file for a file whose size S must not change: the cap is checked on the
// first look's S, the open descriptor must still be a regular file of S bytes, and
// exactly S bytes must be read into a buffer of S bytes; what follows is counted to word
// the refusal, never stored, so a growing file cannot grow the buffer. The buffer is
// large-buffer memory: such files are tens of megabytes.
Result<LargeBytes> read_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, const UnchangingSizeTexts& size_texts);

// read_input_file for a file named on the command line. Every refusal but the cap's
// reads "I/O error: ..." with the label and the path.
Result<std::string> read_regular_input_file(std::string_view label, std::string_view path,
                                            const std::optional<InputSizeCap>& cap = std::nullopt);

// Reads from an open descriptor until end of file or until `limit_nbytes` bytes have been
// read, whichever comes first, retrying interrupted reads. `expected_nbytes` (the size the
// descriptor reported) sizes the buffer. The refusal is the system's error text or
// "out of memory"; the caller says which file it was.
Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);
// The same into large-buffer memory, for files of many megabytes.
Result<LargeBytes> read_descriptor_bounded_large(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);
