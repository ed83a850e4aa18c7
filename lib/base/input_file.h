#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor_read.h"
#include "base/large_bytes.h"
#include "base/owned_descriptor.h"
#include "base/result.h"

// Input files read whole, or up to a bound, by every program that links the library. A
// path is looked at first (without following a link, unless the reader follows links),
// then opened without blocking, and its type and size are judged again on the open
// descriptor, which decides what is read: a link or FIFO swapped in after the look is
// refused, never read or waited on. Interrupted system calls are retried. Each reader keeps
// its own texts, caps, link rule and check order; they are passed in as data.

// How one reader words its refusals. Each function gets the reason: the system's error
// text ("No such file or directory (os error 2)"), or "out of memory" for a read.
struct InputFileTexts {
    std::function<std::string(std::string_view reason)> inspect_failed;  // the first look at the path
    std::string not_regular;  // a link, directory, FIFO or device, at the path or on the descriptor
    std::function<std::string(std::string_view reason)> open_failed;
    std::function<std::string(std::string_view reason)> inspect_opened_failed;  // the open descriptor's status
    std::function<std::string(std::string_view reason)> read_failed;
};

// A text function that reads "{where}: {reason}".
std::function<std::string(std::string_view reason)> reason_after(std::string where);

// Texts that read "{where}: {reason}" at every step, and "{where}: not a regular file".
InputFileTexts input_file_texts(std::string_view where);

// The texts of a file named on the command line: "I/O error: could not inspect {label}
// {path}: {reason}", "I/O error: {label} must be a regular non-symlink file", and "I/O
// error: could not read {label} {path}: {reason}" for the open and the read.
InputFileTexts regular_input_file_texts(std::string_view label, std::string_view path);

// The texts of a sealed container's reader, from the nouns it names the file by: "cannot
// inspect {noun} {path}: {reason}", "{noun} {path} is not a regular non-symlink file",
// "cannot open {noun} {path}: {reason}", then "cannot inspect opened {opened_noun}:
// {reason}" and "cannot read {opened_noun} {path}: {reason}".
InputFileTexts sealed_input_file_texts(std::string_view noun, std::string_view opened_noun, std::string_view path);

// Whether the path may name a symbolic link to a regular file.
enum class InputLinks : std::uint8_t { refuse, follow };

// How the path is opened. Without a look before the open, the open descriptor is the only
// look: a link that the open refuses is worded as the system words it, in `open_failed`.
struct InputOpening {
    InputLinks links = InputLinks::refuse;
    bool looks_before_open = true;
};

// Judges a file's size, on the first look and again on the open descriptor: a text
// refuses the file, nullopt admits it.
using InputSizeCheck = std::function<std::optional<std::string>(std::uint64_t size_nbytes)>;

// A cap on a file's size and the refusal, returned as is, of a file above it.
struct InputSizeCap {
    std::uint64_t max_nbytes = 0;
    std::function<std::string(std::uint64_t found_nbytes)> refusal;
};
InputSizeCheck size_at_most(InputSizeCap cap);

// An input opened by open_input_file, and the size its descriptor reported.
struct OpenedInput {
    OwnedDescriptor file;
    std::uint64_t size_nbytes = 0;
};

// The checks of the readers below up to the read, in this order: the look at the path (its
// status, a regular file, the size check), the open, then the descriptor (its status, a
// regular file, the size check). A path holding a NUL byte fails the first step with the
// reason "file name contained an unexpected NUL byte".
Result<OpenedInput> open_input_file(std::string_view path, const InputFileTexts& texts, InputOpening opening = {},
                                    const InputSizeCheck& size_check = {});

// Reads a whole input file, however large.
Result<std::string> read_input_file(std::string_view path, const InputFileTexts& texts, InputOpening opening = {});

// Reads an input file of at most cap.max_nbytes bytes. A larger file is refused before
// anything is read (on the look and on the descriptor), and so is one that grew past the
// cap while it was read, by the size it reached: never more than max_nbytes + 1 bytes are
// read.
Result<std::string> read_capped_input_file(std::string_view path, const InputFileTexts& texts, const InputSizeCap& cap,
                                           InputOpening opening = {});

// Reads an input file's first `limit_nbytes` bytes, or all of it when shorter, for a
// reader whose own length check comes later in its order: asking for one byte past that
// reader's cap shows it a file over the cap without reading the rest.
Result<std::string> read_input_file_up_to(std::string_view path, const InputFileTexts& texts,
                                          std::uint64_t limit_nbytes, InputOpening opening = {});

// The same checks, then the file in pieces of at most `chunk_nbytes` bytes, in order, to
// `consume`: for digests of files too large to hold.
Result<void> stream_input_file(std::string_view path, const InputFileTexts& texts, std::size_t chunk_nbytes,
                               const std::function<void(std::string_view chunk)>& consume);

// How a reader that must see one unchanging file words a size that moved: the open
// descriptor's size differs from the first look's, or the read found another length.
struct UnchangingSizeTexts {
    std::string changed_before_read;
    std::function<std::string(std::uint64_t expected_nbytes, std::uint64_t read_nbytes)> changed_while_reading;
};

// open_input_file for a file whose size S must not change: the cap is checked on the first
// look's S, and the open descriptor must still be a regular file of S bytes.
Result<OpenedInput> open_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, std::string_view changed_before_read);

// Reads such a file: exactly S bytes into a buffer of S bytes; what follows is counted to
// word the refusal, never stored, so a growing file cannot grow the buffer. The buffer is
// large-buffer memory: such files are tens of megabytes.
Result<LargeBytes> read_unchanging_input_file(std::string_view path, const InputFileTexts& texts,
                                               const InputSizeCap& cap, const UnchangingSizeTexts& size_texts);

// read_input_file with regular_input_file_texts: a file named on the command line.
Result<std::string> read_regular_input_file(std::string_view label, std::string_view path);

// Reads from an open descriptor until end of file or until `limit_nbytes` bytes have been
// read, whichever comes first (read_descriptor_bounded_as). The refusal is the system's
// error text or "out of memory"; the caller says which file it was.
Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);
// The same into large-buffer memory, for files of many megabytes.
Result<LargeBytes> read_descriptor_bounded_large(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);
