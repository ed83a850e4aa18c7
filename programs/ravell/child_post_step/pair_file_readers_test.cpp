/*
 * Checks the pair file readers and their helpers against exact expected texts. The three input
 * readers run over regular, oversized, linked, FIFO and missing paths, and again with a FIFO
 * swapped in through the input-file seam. Further tables cover streaming digests of a large and an
 * empty file, canonical JSON objects, directory inventories and the exact binary64 hex parser.
 * Each row runs under SCOPED_TRACE, so a failing row names itself. The position of each reader in
 * `readers` must match the matching column or refusal entry in every table below.
 */
#include "child_post_step/pair_file_readers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <functional>

#include "base/input_file_internal.h"
#include "child_post_step/ravell_arguments.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// The three readers that open input files, each with its own texts.
struct Reader {
    std::string_view name;
    std::function<std::string(const std::string& path)> read;  // the content or the refusal
};

// Folds a Result into one string, the value when present and otherwise the error text, so a
// success and a refusal can be checked against the same expected column.
std::string outcome(const Result<std::string>& r) { return r ? *r : r.error(); }

// Order is load-bearing: index 0 is the bounded regular file reader with a 10-byte cap, index 1
// the bounded input file reader, index 2 the streamed digest. The tests below index this array by
// position.
const Reader readers[] = {
    {"bounded regular file", [](const std::string& p) { return outcome(read_bounded_regular_file(p, 10, "doc")); }},
    {"bounded input file", [](const std::string& p) { return outcome(read_bounded_input_file(p, "doc")); }},
    {"streamed digest", [](const std::string& p) { return outcome(sha256_file_streaming(p)); }},
};

// The rows show each reader's bound. With its limit of 10, the first reader accepts "ten" and
// refuses "eleven". The input reader accepts 131072 bytes but refuses 131073. The streamed digest
// has no size bound but refuses a link or FIFO. A missing path gives each reader's own wording
// around the same ENOENT text.
TEST(PairFileReaders, WordEachRefusalInTheirOwnTexts) {
    TempDir dir;
    write_file_bytes(dir / "ten", "0123456789");
    write_file_bytes(dir / "eleven", "0123456789a");
    // 131072 bytes is the largest file the bounded input reader returns whole; "past-cap" is one
    // byte more and is refused.
    write_file_bytes(dir / "cap", std::string(131072, 'c'));
    write_file_bytes(dir / "past-cap", std::string(131073, 'c'));
    // The link targets "ten", so a reader that followed it would return "0123456789"; every reader
    // is expected to refuse it instead.
    std::filesystem::create_symlink(dir / "ten", dir / "link");
    // ASSERT rather than EXPECT, because the "fifo" row is meaningless if the FIFO could not be
    // made.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string missing = (dir / "missing").string();
    // Shared tail of every reader's refusal for the missing file; only the prefix differs per
    // reader.
    const std::string enoent = "No such file or directory (os error 2)";
    const auto path = [&](std::string_view name) { return (dir / name).string(); };
    // One expected outcome per reader, in the same order as `readers`: content or refusal for the
    // first two, hex digest or refusal for the streamed one.
    const struct {
        std::string_view file;
        std::string bounded, input, streamed;
    } cases[] = {
        {"ten", "0123456789", "0123456789", sha256_hex("0123456789")},
        {"eleven", "doc is not a bounded regular file", "0123456789a", sha256_hex("0123456789a")},
        {"cap", "doc is not a bounded regular file", std::string(131072, 'c'), sha256_hex(std::string(131072, 'c'))},
        {"past-cap", "doc is not a bounded regular file", "I/O error: doc must be a bounded regular non-symlink file",
         sha256_hex(std::string(131073, 'c'))},
        {"link", "doc is not a bounded regular file", "I/O error: doc must be a bounded regular non-symlink file",
         path("link") + " is not a regular file"},
        {"fifo", "doc is not a bounded regular file", "I/O error: doc must be a bounded regular non-symlink file",
         path("fifo") + " is not a regular file"},
        {"missing", "could not inspect doc " + missing + ": " + enoent,
         "I/O error: could not inspect doc " + missing + ": " + enoent, "I/O error: " + enoent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The same path is read three times; none of the readers is expected to alter the file, so
        // later columns see what the first saw.
        EXPECT_EQ(readers[0].read(path(c.file)), c.bounded);
        EXPECT_EQ(readers[1].read(path(c.file)), c.input);
        EXPECT_EQ(readers[2].read(path(c.file)), c.streamed);
    }
}

// A FIFO put where the regular file was, after the reader looked at the path: refused on
// the open descriptor in the reader's own words, never waited on.
void swap_in_fifo(const char* path) {
    // The regular file is removed first because mkfifo refuses an existing path; the mkfifo result
    // is not checked here.
    std::filesystem::remove(path);
    ::mkfifo(path, 0600);
}

// The seam is global state: it is installed once for the whole loop and must be reset at the end
// so later tests read normally.
TEST(PairFileReaders, RefuseAFifoSwappedInAfterTheLook) {
    TempDir dir;
    const std::string path = (dir / "doc").string();
    // Indexed like `readers`: the streamed digest's refusal names the full path, the other two
    // only the label "doc".
    const std::string refusals[] = {"doc is not a bounded regular file",
                                    "I/O error: doc must be a bounded regular non-symlink file",
                                    path + " is not a regular file"};
    // From here until the reset below, each reader's call into the seam replaces the file with a
    // FIFO after the path was examined.
    set_input_file_swap_seam(swap_in_fifo);
    for (std::size_t i = 0; i < std::size(readers); ++i) {
        SCOPED_TRACE(readers[i].name);
        // Removes the FIFO left by the previous reader's swap so each reader starts from a fresh
        // regular file holding "{}".
        std::filesystem::remove(path);
        write_file_bytes(path, "{}");
        EXPECT_EQ(readers[i].read(path), refusals[i]);
    }
    set_input_file_swap_seam(nullptr);
}

// The large file is 3 * 1048576 + 17 bytes, not a whole number of mebibytes, with byte values
// cycling 0 to 250. The empty file must digest to the same value as the empty string.
TEST(PairFileReaders, StreamLargeFilesWhole) {
    TempDir dir;
    std::string content;
    for (std::size_t i = 0; i < 3 * 1048576 + 17; ++i)
        content.push_back(static_cast<char>(i % 251));
    write_file_bytes(dir / "large", content);
    write_file_bytes(dir / "empty", "");
    EXPECT_EQ(*sha256_file_streaming((dir / "large").string()), sha256_hex(content));
    EXPECT_EQ(*sha256_file_streaming((dir / "empty").string()), sha256_hex(""));
}

// The rows trace the check order. Syntax comes first: an empty input ends early and a repeated key
// is refused. Then comes the object check: an array is refused. Last come the canonical bytes:
// unsorted keys, a space after the colon or a trailing newline are refused.
TEST(ReadCanonicalJsonObject, ChecksJsonThenObjectThenCanonicalBytes) {
    const struct {
        std::string_view bytes;
        std::string_view message;  // empty: accepted
    } cases[] = {
        {R"({"a":1,"b":[true]})", ""},
        {"", "doc: unexpected end of JSON"},
        {"{\"a\":1,\"a\":2}", "doc: duplicate JSON object key \"a\""},
        {"[ 1 ]", "doc: expected a JSON object"},
        {R"({"b":1,"a":2})", "doc is not canonical JSON"},
        {"{\"a\": 1}", "doc is not canonical JSON"},
        {"{}\n", "doc is not canonical JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Result<JsonValue> object = read_canonical_json_object(c.bytes, "doc");
        // An empty expected message means the document must be accepted.
        EXPECT_EQ(object ? "" : object.error(), c.message);
    }
}

// Each case starts from a fresh TempDir holding pair/a.json and pair/b.f32le; setup then changes
// it and returns the path to check. A trailing slash is accepted, while a linked directory, a
// missing one, a linked member, an extra name and a missing name each get their own refusal.
TEST(CheckDirectoryInventory, RefusesTheFirstFailingCheck) {
    const std::string_view expected[] = {"a.json", "b.f32le"};
    using Setup = std::function<std::string(const std::filesystem::path& root)>;
    const struct {
        std::string_view what;
        Setup setup;
        std::string message;  // empty: accepted
    } cases[] = {
        {"exactly the names", [](const auto& root) { return (root / "pair").string(); }, ""},
        {"with a trailing slash", [](const auto& root) { return (root / "pair/").string(); }, ""},
        {"a link to it",
         [](const auto& root) {
             std::filesystem::create_directory_symlink(root / "pair", root / "l");
             return (root / "l").string();
         },
         "pair directory must be a regular non-symlink directory"},
        {"missing", [](const auto& root) { return (root / "none").string(); },
         "I/O error: No such file or directory (os error 2)"},
        {"a linked member",
         [](const auto& root) {
             std::filesystem::remove(root / "pair" / "a.json");
             // a.json becomes a link to b.f32le, so the name set still matches and only the
             // member-type check can refuse it.
             std::filesystem::create_symlink(root / "pair" / "b.f32le", root / "pair" / "a.json");
             return (root / "pair").string();
         },
         "pair directory contains a non-regular member"},
        {"an extra member",
         [](const auto& root) {
             write_file_bytes(root / "pair" / "c", "");
             return (root / "pair").string();
         },
         "pair directory file inventory changed"},
        {"a member missing",
         [](const auto& root) {
             std::filesystem::remove(root / "pair" / "a.json");
             return (root / "pair").string();
         },
         "pair directory file inventory changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "pair");
        write_file_bytes(dir / "pair" / "a.json", "{}");
        write_file_bytes(dir / "pair" / "b.f32le", "");
        // `expected` lists the exact names the directory must hold; c.message empty means the
        // check must pass.
        const Result<void> checked = check_directory_inventory(c.setup(dir.path), expected, "pair directory");
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

// Exactly sixteen lowercase hex digits are read as the bit pattern of a binary64. Uppercase, 15 or
// 17 digits and the empty text are refused as not exact. The two patterns at the end are refused
// as not finite.
TEST(ParseExactF64Bits, ReadsSixteenLowerCaseDigits) {
    const struct {
        std::string_view text;
        std::string_view message;  // empty: accepted
        double value;
    } cases[] = {
        {"3fe0000000000000", "", 0.5},
        {"8000000000000000", "", -0.0},
        {"0000000000000001", "", 4.9406564584124654e-324},
        {"3FE0000000000000", "x is not an exact binary64 word", 0},
        {"3fe000000000000", "x is not an exact binary64 word", 0},
        {"3fe00000000000000", "x is not an exact binary64 word", 0},
        {"", "x is not an exact binary64 word", 0},
        {"7ff0000000000000", "x is not finite", 0},
        {"fff8000000000001", "x is not finite", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<double> value = parse_exact_f64_bits(c.text, "x");
        // ASSERT stops the test at the first wrong outcome, so the bit check below only runs for
        // rows whose acceptance matched.
        ASSERT_EQ(value ? "" : value.error(), c.message);
        if (value) {
            // Compares bit patterns rather than doubles, because -0.0 == 0.0 would let a lost sign
            // pass.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(c.value));
        }
    }
}

}  // namespace
}  // namespace child_post_step
