/*
 * Table-driven checks of the message and UTF-8 helpers; each row runs under SCOPED_TRACE, so a
 * failure names the row that broke.
 */
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

#include "base/utf8.h"

namespace {

// The rows sit on the switch points: 0.0001 stays decimal while 0.00009999 goes to exponent form;
// 9999999999999998.0 just below 1e16 stays decimal while 1e16 switches; 5e-324 is the smallest
// subnormal; -0.0 keeps its sign.
TEST(F64MessageText, SpellsShortestRoundTripWithPointOrExponent) {
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00009999, "9.999e-5"},
        {1e-7, "1e-7"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {123.456, "123.456"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f64_message_text(c.value), c.text);
    }
}

// The last row shows one byte that is not UTF-8 coming out as the three bytes of U+FFFD; é stays
// as its own two bytes.
TEST(Quoted, EscapesWhatWouldBreakALine) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
        {"\xff", "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(quoted(c.text), c.shown);
    }
}

// Quotes and backslashes alone leave a word bare, but once any other escape forces quoting, every
// escape applies.
TEST(DisplayWord, QuotesOnlyWhatWouldBreakTheLine) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"out/state.cm1fcp", "out/state.cm1fcp"},
        {"a \"b\" \\c", "a \"b\" \\c"},  // quotes and backslashes alone stay as given
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"a\xff", "a\xff"},  // so do bytes that are not UTF-8
        {"", ""},
        {"a\nb", R"("a\nb")"},
        {"dir\"x\"/a\rb", R"("dir\"x\"/a\rb")"},  // once quoted, every escape applies
        {std::string_view("a\0b", 3), R"("a\0b")"},
        {"tab\there", R"("tab\there")"},
        {"a\x7f", R"("a\u{7f}")"},
        {"a\xe2\x80\xa8\xff", "\"a\\u{2028}\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(display_word(c.text), c.shown);
    }
}

// The same input shows the difference: the list keeps both "a", the set keeps one;
// debug_fmt_str_list keeps the given order.
TEST(NameDisplays, SortListsAndDeduplicateSets) {
    EXPECT_EQ(list_display({"b", "a", "a"}), R"(["a", "a", "b"])");
    EXPECT_EQ(set_display({"b", "a", "a"}), R"({"a", "b"})");
    EXPECT_EQ(list_display({}), "[]");
    EXPECT_EQ(set_display({}), "{}");
    const std::string_view in_order[] = {"z", "a"};
    EXPECT_EQ(debug_fmt_str_list(in_order), R"(["z", "a"])");
}

// 64 lower-case digits pass under any wording; each refusal row breaks one rule (63 or 65
// characters, an upper-case A, a 'g', empty) under a different wording.
TEST(Sha256Text, AcceptsSixtyFourLowerHexDigitsAndWordsEachRefusalItsOwnWay) {
    const std::string digest(64, 'a');
    EXPECT_TRUE(check_sha256_text("pin", digest, Sha256Wording::plain).has_value());
    EXPECT_TRUE(check_sha256_text("pin", "0123456789abcdef" + std::string(48, 'f'), Sha256Wording::exactly));
    const struct {
        std::string text;
        Sha256Wording wording;
        std::string_view message;
    } refusals[] = {
        {std::string(63, 'a'), Sha256Wording::plain, "pin must be 64 lower-case hexadecimal characters"},
        {std::string(65, 'a'), Sha256Wording::exactly, "pin must be exactly 64 lower-case hexadecimal characters"},
        {std::string(63, 'a') + "A", Sha256Wording::exactly_unhyphenated,
         "pin must be exactly 64 lowercase hexadecimal characters"},
        {std::string(63, 'a') + "g", Sha256Wording::hex_digest, "pin must be a lower-case 64-digit SHA-256 hex digest"},
        {"", Sha256Wording::plain, "pin must be 64 lower-case hexadecimal characters"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.text);
        const Result<void> checked = check_sha256_text("pin", r.text, r.wording);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), r.message);
    }
}

// A sequence cut off at the end ("\xe2\x82") becomes one U+FFFD, not one per byte.
TEST(PathDisplay, ReplacesInvalidSequences) {
    EXPECT_EQ(path_display("a/\xc3\xa9"), "a/\xc3\xa9");
    EXPECT_EQ(path_display("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(path_display("a\xe2\x82"), "a\xef\xbf\xbd");
}

// Expects the C library's text for ENOENT, which is number 2 on this host.
TEST(OsErrorText, NamesTheNumber) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)"); }

// valid_up_to is the offset of the first bad byte and invalid_nbytes the length of the bad run: 1
// for a lead byte whose next byte is not a continuation, 2 or 3 when a four-byte sequence breaks
// later, 1 for a surrogate, for a code point above U+10FFFF or for an overlong lead. A sequence
// cut off at the end reports 0.
TEST(ValidateUtf8, ReportsMaximalSubparts) {
    const struct {
        std::string_view bytes;
        bool valid;
        std::size_t valid_up_to, invalid_nbytes;
    } cases[] = {
        {"plain", true, 0, 0},
        {"a\x80", false, 1, 1},
        {"a\xe2\x82", false, 1, 0},
        {"\xe2\x28\xa1", false, 0, 1},
        {"\xf0\x90\x28", false, 0, 2},
        {"\xf0\x90\x80\x28", false, 0, 3},
        {"\xed\xa0\x80", false, 0, 1},
        {"\xf4\x90\x80\x80", false, 0, 1},
        {"\xc0\xaf", false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const std::optional<Utf8Error> error = validate_utf8(c.bytes);
        ASSERT_EQ(!error.has_value(), c.valid);
        if (!error) continue;
        EXPECT_EQ(error->valid_up_to, c.valid_up_to);
        EXPECT_EQ(error->invalid_nbytes, c.invalid_nbytes);
    }
}

// Only White_Space characters are trimmed at either end: U+00A0, U+3000, U+2028 and U+0085 go; the
// zero width space and the inner space stay.
TEST(TrimUnicodeWhiteSpace, StripsUnicodeWhiteSpaceOnly) {
    const struct {
        std::string_view text, trimmed;
    } cases[] = {
        {" 40 ", "40"},
        {"\t\r\n\v\f40", "40"},
        {"\xc2\xa0"
         "40\xe3\x80\x80",
         "40"},  // no-break space, ideographic space
        {"\xe2\x80\xa8"
         "4 0\xc2\x85",
         "4 0"},  // line separator, next line
        {"\xe2\x80\x8b"
         "40",
         "\xe2\x80\x8b"
         "40"},  // zero width space is not White_Space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
    }
}

}  // namespace
