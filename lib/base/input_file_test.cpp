#include "base/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "base/input_file_internal.h"
#include "base/new_file.h"
#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

// A reader's own texts, so every refusal shows which step it is.
InputFileTexts marked_texts() {
    return {reason_after("inspect"), "not regular", reason_after("open"), reason_after("inspect opened"),
            reason_after("read")};
}

TEST(ReadRegularInputFile, RefusesAnythingButARegularFile) {
    TempDir dir;
    write_file_bytes(dir / "doc", "{}");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string not_regular = "I/O error: operator manifest must be a regular non-symlink file";
    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        const Result<std::string> read = read_regular_input_file("operator manifest", (dir / name).string());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), not_regular);
    }
    const std::string missing = (dir / "missing").string();
    const Result<std::string> read = read_regular_input_file("operator manifest", missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "I/O error: could not inspect operator manifest " + missing + ": No such file or directory (os error 2)");
}

TEST(ReadInputFile, ReadsWholeFilesOrUpToTheCap) {
    TempDir dir;
    write_file_bytes(dir / "empty", "");
    write_file_bytes(dir / "doc", "0123456789");
    // A capped read refuses; a read up to a limit leaves the verdict to its caller.
    enum class Read { whole, capped, up_to };
    // /proc files report a size of 0 and hold more: the cap holds while reading, which
    // stops one byte past it.
    const struct {
        std::string path;
        Read read;
        std::uint64_t nbytes;      // the cap, or the limit
        std::string_view outcome;  // the content, or the refusal
    } cases[] = {
        {(dir / "empty").string(), Read::whole, 0, ""},
        {(dir / "doc").string(), Read::whole, 0, "0123456789"},
        {(dir / "doc").string(), Read::capped, 10, "0123456789"},
        {(dir / "doc").string(), Read::capped, UINT64_MAX, "0123456789"},
        {(dir / "doc").string(), Read::capped, 9, "doc has 10 bytes"},
        {(dir / "doc").string(), Read::capped, 0, "doc has 10 bytes"},
        {"/proc/self/status", Read::capped, 10, "doc has 11 bytes"},
        {(dir / "doc").string(), Read::up_to, 11, "0123456789"},
        {(dir / "doc").string(), Read::up_to, 5, "01234"},
        {(dir / "doc").string(), Read::up_to, 1, "0"},
        {(dir / "doc").string(), Read::up_to, 0, ""},
        {(dir / "empty").string(), Read::up_to, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.read)) + " " + std::to_string(c.nbytes));
        const InputFileTexts texts = regular_input_file_texts("doc", c.path);
        const InputSizeCap cap{c.nbytes, [](std::uint64_t n) { return "doc has " + std::to_string(n) + " bytes"; }};
        const Result<std::string> read = c.read == Read::whole    ? read_regular_input_file("doc", c.path)
                                         : c.read == Read::capped ? read_capped_input_file(c.path, texts, cap)
                                                                  : read_input_file_up_to(c.path, texts, c.nbytes);
        EXPECT_EQ(read ? *read : read.error(), c.outcome);
    }
}

// Readers that open without a first look (links followed) judge only the descriptor: a
// FIFO is refused by its type instead of being waited on, a file /proc sizes as 0 is read
// to its end, and a name holding a NUL byte is refused rather than cut short.
TEST(OpenInputFile, WithoutALookJudgesTheDescriptorAlone) {
    TempDir dir;
    write_file_bytes(dir / "doc", "0123456789");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::uint64_t limit_nbytes;
        std::string outcome;
    } cases[] = {
        {(dir / "doc").string(), 100, "0123456789"},
        {(dir / "link").string(), 100, "0123456789"},
        {(dir / "doc").string(), 4, "0123"},
        {(dir / "doc").string(), 0, ""},
        {"/proc/self/status", 5, "Name:"},  // sized 0 by stat, longer when read
        {(dir / "zero").string(), 8, "refused: not a regular file"},
        {(dir / "folder").string(), 8, "refused: not a regular file"},
        {(dir / "fifo").string(), 8, "refused: not a regular file"},
        {(dir / "missing").string(), 8, "refused: No such file or directory (os error 2)"},
        {(dir / "doc").string() + std::string(1, '\0') + "b", 8, "refused: file name contained an unexpected NUL byte"},
    };
    const InputOpening opening{.links = InputLinks::follow, .looks_before_open = false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<std::string> read =
            read_input_file_up_to(c.path, input_file_texts("refused"), c.limit_nbytes, opening);
        EXPECT_EQ(read ? *read : read.error(), c.outcome);
    }
}

TEST(OpenInputFile, TakesTheSizeFromTheDescriptorWithoutReading) {
    TempDir dir;
    write_file_bytes(dir / "sparse", "");
    std::filesystem::resize_file(dir / "sparse", std::uint64_t{1} << 40);  // a terabyte of holes
    for (const bool looks_before_open : {true, false}) {
        SCOPED_TRACE(looks_before_open);
        const Result<OpenedInput> opened =
            open_input_file((dir / "sparse").string(), input_file_texts("refused"),
                            {.links = InputLinks::follow, .looks_before_open = looks_before_open});
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(opened->size_nbytes, std::uint64_t{1} << 40);
        const Result<std::string> head = read_descriptor_bounded(opened->file.fd, opened->size_nbytes, 3);
        ASSERT_TRUE(head.has_value()) << head.error();
        EXPECT_EQ(*head, std::string(3, '\0'));
    }
}

// Without a look the open is the first to meet a link it does not follow, and the
// system's words for it stand; after a look that saw a regular file, a link at the open
// was swapped in and reads as not regular.
TEST(OpenInputFile, WordsARefusedLinkByWhetherItLookedFirst) {
    TempDir dir;
    write_file_bytes(dir / "doc", "{}");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    const std::string link = (dir / "link").string();
    const Result<OpenedInput> unlooked = open_input_file(link, marked_texts(), {.looks_before_open = false});
    EXPECT_EQ(unlooked.error(), "open: Too many levels of symbolic links (os error 40)");
    const Result<OpenedInput> looked = open_input_file(link, marked_texts());
    EXPECT_EQ(looked.error(), "not regular");
}

// What the seam swaps in for the regular file the look found.
enum class Swap { none, link_to_regular, fifo, directory, longer_file };
Swap pending_swap = Swap::none;

void swap_after_the_look(const char* path) {
    const std::filesystem::path target(path);
    if (pending_swap == Swap::none) return;
    std::filesystem::remove(target);
    if (pending_swap == Swap::link_to_regular) {
        write_file_bytes(target.string() + ".elsewhere", "not the file that was looked at");
        std::filesystem::create_symlink(target.string() + ".elsewhere", target);
    } else if (pending_swap == Swap::fifo) {
        ::mkfifo(path, 0600);
    } else if (pending_swap == Swap::longer_file) {
        write_file_bytes(target, "a longer file than the one looked at");
    } else {
        std::filesystem::create_directory(target);
    }
}

// A file swapped after the look is judged on the open descriptor: a link is not followed
// and a FIFO without a writer is refused at once instead of blocking the reader.
TEST(ReadInputFile, RefusesWhatIsSwappedInBetweenTheLookAndTheOpen) {
    set_input_file_swap_seam(swap_after_the_look);
    for (const Swap swap : {Swap::link_to_regular, Swap::fifo, Swap::directory}) {
        SCOPED_TRACE(static_cast<int>(swap));
        TempDir dir;
        const std::string path = (dir / "doc").string();
        write_file_bytes(path, "{}");
        pending_swap = swap;
        const Result<std::string> read = read_input_file(path, marked_texts());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), "not regular");

        std::filesystem::remove_all(path);
        write_file_bytes(path, "{}");
        std::size_t streamed_nbytes = 0;
        const Result<void> streamed = stream_input_file(
            path, marked_texts(), 4, [&](std::string_view chunk) { streamed_nbytes += chunk.size(); });
        ASSERT_FALSE(streamed.has_value());
        EXPECT_EQ(streamed.error(), "not regular");
        EXPECT_EQ(streamed_nbytes, 0u);
    }
    pending_swap = Swap::none;
    set_input_file_swap_seam(nullptr);
}

// A reader that follows links takes a link to a regular file, but still judges what it
// opened: a FIFO or directory behind a link, or swapped in after the look, is refused
// without blocking.
TEST(OpenInputFile, FollowingLinksStillJudgesTheDescriptor) {
    TempDir dir;
    write_file_bytes(dir / "doc", "{}");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "doc", dir / "to_doc");
    std::filesystem::create_symlink(dir / "fifo", dir / "to_fifo");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const auto read_following = [](const std::filesystem::path& path) -> Result<std::string> {
        Result<OpenedInput> opened = open_input_file(path.string(), marked_texts(), {.links = InputLinks::follow});
        if (!opened) return fail(opened.error());
        return read_descriptor_bounded(opened->file.fd, opened->size_nbytes, 100);
    };
    EXPECT_EQ(read_following(dir / "to_doc").value_or("refused"), "{}");
    EXPECT_EQ(read_following(dir / "to_fifo").error(), "not regular");
    EXPECT_EQ(read_following(dir / "dangling").error(), "inspect: No such file or directory (os error 2)");

    set_input_file_swap_seam(swap_after_the_look);
    for (const Swap swap : {Swap::fifo, Swap::directory}) {
        SCOPED_TRACE(static_cast<int>(swap));
        std::filesystem::remove_all(dir / "swapped");
        write_file_bytes(dir / "swapped", "{}");
        pending_swap = swap;
        EXPECT_EQ(read_following(dir / "swapped").error(), "not regular");
    }
    pending_swap = Swap::none;
    set_input_file_swap_seam(nullptr);
}

// The bound holds whatever the descriptor reported: a size of 0 (as /proc reports) grows
// the buffer, a file longer than the limit stops at the limit.
TEST(ReadDescriptorBounded, ReadsToTheEndOrTheLimit) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i % 251));
    write_file_bytes(dir / "doc", content);
    const struct {
        std::uint64_t expected_nbytes, limit_nbytes, read_nbytes;
    } cases[] = {{70000, UINT64_MAX, 70000}, {0, UINT64_MAX, 70000}, {70000, 70001, 70000},
                 {70000, 69999, 69999},      {5, 70000, 70000},      {70000, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected_nbytes) + " expected, limit " + std::to_string(c.limit_nbytes));
        const OwnedDescriptor file{::open((dir / "doc").c_str(), O_RDONLY | O_CLOEXEC)};
        const Result<std::string> read = read_descriptor_bounded(file.fd, c.expected_nbytes, c.limit_nbytes);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, content.substr(0, c.read_nbytes));
    }
    const Result<std::string> from_directory = read_descriptor_bounded(
        OwnedDescriptor{::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}.fd, 0, 10);
    EXPECT_EQ(from_directory.error(), "Is a directory (os error 21)");
}

const UnchangingSizeTexts marked_size_texts{
    "moved before the read",
    [](std::uint64_t expected, std::uint64_t read) {
        return "moved while reading: " + std::to_string(expected) + " then " + std::to_string(read);
    },
};

// The unchanging reader refuses a swap as the plain one does, and a file of another size
// by its own texts; bytes past the promised size are counted, not stored.
TEST(ReadUnchangingInputFile, RefusesAnySizeButTheOneItLookedAt) {
    const InputSizeCap cap{64, [](std::uint64_t n) { return "cap: " + std::to_string(n); }};
    set_input_file_swap_seam(swap_after_the_look);
    for (const auto& [swap, message] : {std::pair{Swap::link_to_regular, "not regular"}, {Swap::fifo, "not regular"},
                                        {Swap::longer_file, "moved before the read"}}) {
        SCOPED_TRACE(message);
        TempDir dir;
        const std::string path = (dir / "doc").string();
        write_file_bytes(path, "{}");
        pending_swap = swap;
        const Result<LargeBytes> read = read_unchanging_input_file(path, marked_texts(), cap, marked_size_texts);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), message);
    }
    pending_swap = Swap::none;
    set_input_file_swap_seam(nullptr);

    TempDir dir;
    write_file_bytes(dir / "doc", "0123456789");
    write_file_bytes(dir / "big", std::string(65, 'x'));
    const struct {
        std::string path, outcome;
    } cases[] = {
        {(dir / "doc").string(), "0123456789"},
        {(dir / "big").string(), "cap: 65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<LargeBytes> read = read_unchanging_input_file(c.path, marked_texts(), cap, marked_size_texts);
        EXPECT_EQ(read ? std::string(read->data(), read->size()) : read.error(), c.outcome);
    }
    // /proc files report a size of 0 and hold more.
    const Result<LargeBytes> proc =
        read_unchanging_input_file("/proc/self/status", marked_texts(), cap, marked_size_texts);
    ASSERT_FALSE(proc.has_value());
    EXPECT_TRUE(proc.error().starts_with("moved while reading: 0 then ")) << proc.error();
    EXPECT_NE(proc.error(), "moved while reading: 0 then 0");
}

TEST(ReadInputFile, WordsEachRefusalWithTheCallersTexts) {
    TempDir dir;
    const Result<std::string> missing = read_input_file((dir / "missing").string(), marked_texts());
    EXPECT_EQ(missing.error(), "inspect: No such file or directory (os error 2)");
    const Result<std::string> folder = read_input_file(dir.path.string(), marked_texts());
    EXPECT_EQ(folder.error(), "not regular");
}

// Pieces arrive in order and never larger than asked; an empty file streams nothing.
TEST(StreamInputFile, HandsOverTheWholeFileInBoundedPieces) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>(i % 251));
    write_file_bytes(dir / "doc", content);
    write_file_bytes(dir / "empty", "");
    for (const std::size_t chunk_nbytes : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk_nbytes);
        std::string joined;
        std::size_t largest = 0;
        const Result<void> streamed =
            stream_input_file((dir / "doc").string(), marked_texts(), chunk_nbytes, [&](std::string_view chunk) {
                joined.append(chunk);
                largest = std::max(largest, chunk.size());
            });
        ASSERT_TRUE(streamed.has_value()) << streamed.error();
        EXPECT_EQ(joined, content);
        EXPECT_LE(largest, chunk_nbytes);
    }
    std::size_t calls = 0;
    ASSERT_TRUE(stream_input_file((dir / "empty").string(), marked_texts(), 8, [&](std::string_view) { ++calls; }));
    EXPECT_EQ(calls, 0u);
}

TEST(WriteNewFileSynced, CreatesNewAndNeverReplaces) {
    TempDir dir;
    ASSERT_TRUE(write_new_file_synced((dir / "out").string(), "bytes").has_value());
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");

    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"out", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        const Result<void> written = write_new_file_synced((dir / name).string(), "other");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "I/O error: File exists (os error 17)");
    }
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A file-size limit makes the write fail after the exclusive create succeeded; refused
// directory opens make the parent's sync fail after the file is complete. The child
// reports through its exit status whether the refusal came and the file is gone.
TEST(WriteNewFileSynced, RemovesItsOwnFileWhenALaterStepFails) {
    enum class Fault { file_size_limit, parent_not_openable };
    const struct {
        Fault fault;
        std::string_view refusal_prefix;
    } cases[] = {
        {Fault::file_size_limit, "I/O error: File too large"},
        {Fault::parent_not_openable, "I/O error: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal_prefix);
        TempDir dir;
        const std::string target = (dir / "out").string();
        EXPECT_TRUE(holds_in_child([&] {
            if (c.fault == Fault::file_size_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit small{4, 4};
                ::setrlimit(RLIMIT_FSIZE, &small);
            } else {
                refuse_directory_opens();
            }
            const Result<void> written = write_new_file_synced(target, "more than four bytes");
            const bool refused = !written.has_value() && written.error().starts_with(c.refusal_prefix);
            return refused && !std::filesystem::exists(target);
        }));
    }
}

}  // namespace
