/*
 * Tests that pin the exporters' text helpers. They check parse_u64_text's values and messages, and
 * when display_word quotes a text. They also run export_common::quoted and os_error_text beside
 * the unqualified library versions, so the two copies are held to the same output.
 */
#include "export_common/export_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "base/messages.h"

namespace {

TEST(ParseU64Text, ReportsWhatTheLeftToRightScanMeetsFirst) {
    // An empty message marks a case that must parse. The last case overflows before the scan
    // reaches the x, so it reports overflow and not a bad digit.
    const struct {
        std::string_view text, message;
        std::uint64_t value;
    } cases[] = {
        {"0", "", 0},
        {"+42", "", 42},
        {"007", "", 7},
        {"18446744073709551615", "", UINT64_MAX},
        {"", "cannot parse integer from empty string", 0},
        {"+", "invalid digit found in string", 0},
        {"-", "invalid digit found in string", 0},
        {"-1", "invalid digit found in string", 0},
        {"1 2", "invalid digit found in string", 0},
        {"0x10", "invalid digit found in string", 0},
        {"18446744073709551616", "number too large to fit in target type", 0},
        {"99999999999999999999x", "number too large to fit in target type", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::uint64_t> parsed = export_common::parse_u64_text(c.text);
        if (c.message.empty()) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(*parsed, c.value);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.message);
        }
    }
}

// The exporters' copies stand for library functions; where they share a form, a copy that
// drifted from its original shows here.
TEST(ExportQuoted, EscapesWhatWouldBreakALineAsTheLibraryDoes) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"th3d", R"("th3d")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x7f\xc2\x85", R"("\u{1}\u{7f}\u{85}")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},  // a sequence cut short at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(export_common::quoted(c.text), c.shown);
        EXPECT_EQ(quoted(c.text), c.shown);
    }
    // Where the forms part: the library escapes format characters, the exporters do not.
    EXPECT_EQ(export_common::quoted("a\xe2\x80\x8b"), "\"a\xe2\x80\x8b\"");
    EXPECT_EQ(quoted("a\xe2\x80\x8b"), R"("a\u{200b}")");
}

TEST(DisplayWord, QuotesOnlyWhatWouldBreakTheLine) {
    // In the last case U+0085, a C1 control, forces quoting. Once quoted, the stray 0xff also
    // shows as U+FFFD, although on its own it stays raw.
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"frame/history-field-table.tsv", "frame/history-field-table.tsv"},
        {"a \"b\" \\c", "a \"b\" \\c"},  // quotes and backslashes alone stay as given
        {"a\xff", "a\xff"},              // so do bytes that are not UTF-8
        {"a\nb", R"("a\nb")"},
        {"dir\"x\"/a\rb", R"("dir\"x\"/a\rb")"},  // once quoted, every escape applies
        {std::string_view("a\0b", 3), R"("a\0b")"},
        {"a\xc2\x85\xff", "\"a\\u{85}\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(export_common::display_word(c.text), c.shown);
    }
}

TEST(ExportOsErrorText, NamesTheErrorNumberAsTheLibraryDoes) {
    // 0 and 4095 are numbers outside the usual errors, so the two copies must agree even there.
    for (const int error_number : {ENOENT, EACCES, EISDIR, ENOSPC, 0, 4095}) {
        SCOPED_TRACE(error_number);
        EXPECT_EQ(export_common::os_error_text(error_number), os_error_text(error_number));
    }
    // The exact text is pinned as well, so the two copies cannot both drift the same way
    // unnoticed.
    EXPECT_EQ(export_common::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
