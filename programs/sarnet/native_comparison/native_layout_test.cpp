/*
 * Tests capture reading through the whole comparison, using a linked copy of a sample capture that
 * each case changes in one way. The refusal cases are listed in the order the steps run: listing,
 * layout reading, header, rows, row checks, then field files. Each case expects one exact message.
 * Other tests cover layout variations that must be accepted, a non-empty capture prefix that must
 * appear in every file name, and the word count for each stagger. Most tests need Python, since
 * the sample capture is produced by a Python tool.
 */
#include "native_comparison/native_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "native_comparison/native_capture_fixture.h"
#include "native_comparison/native_comparison.h"

namespace {

namespace fs = std::filesystem;

const std::string layout_name = "post-getset-layout.tsv";

// The sample layout is a header followed by 19 rows, each ending in a line feed. The line numbers
// and the 19 comparisons expected below depend on that.
std::string sample_layout() { return read_file_bytes(sample_capture().capture_dir / layout_name); }

// The sample's layout with `from` replaced by `to` once.
std::string layout_with(std::string_view from, std::string_view to) {
    std::string text = sample_layout();
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("layout has no " + std::string(from));
    // The exception makes a case fail loudly if the sample no longer contains the text being
    // replaced, instead of quietly testing an unchanged layout.
    return text.replace(at, from.size(), to);
}

// The header is returned with its line feed, so appending rows to it, or cutting it off the
// sample, keeps every line terminated.
std::string header_line() { return sample_layout().substr(0, sample_layout().find('\n') + 1); }

// Every refusal of a capture, in the order the steps meet them; each case changes the
// linked sample capture and expects the comparison to stop with one message.
TEST(NativeCapture, RefusesInTheOrderTheStepsMeetTheFault) {
    NIMBREL_REQUIRE_PYTHON();
    using Mutation = std::function<void(const fs::path& capture)>;
    const auto layout_text = [](std::string text) {
        return Mutation([text](const fs::path& c) { replace_capture_file(c / layout_name, text); });
    };
    const auto pi0_bytes = [] { return read_file_bytes(sample_capture().capture_dir / "post-getset-pi0.f32le"); };
    const struct {
        std::string_view what;
        Mutation mutate;
        std::string message;  // "{capture}" stands for the capture folder
    } cases[] = {
        {"missing capture", [](const fs::path& c) { fs::remove_all(c); },
         "cannot list native capture {capture}: No such file or directory (os error 2)"},
        {"no layout", [](const fs::path& c) { fs::remove(c / layout_name); },
         "native capture {capture} holds no *post-getset-layout.tsv"},
        {"a folder named like a second layout",
         [](const fs::path& c) { fs::create_directory(c / ("x." + layout_name)); },
         "native capture {capture} holds 2 *post-getset-layout.tsv files; expected one"},
        {"layout is a FIFO",
         [](const fs::path& c) {
             // The FIFO replaces the layout under the same name, so listing still finds one match
             // and the refusal comes from the open.
             fs::remove(c / layout_name);
             ::mkfifo((c / layout_name).c_str(), 0600);
         },
         "cannot read native layout {capture}/post-getset-layout.tsv: not a regular file"},
        {"layout links to /dev/zero",
         [](const fs::path& c) {
             fs::remove(c / layout_name);
             fs::create_symlink("/dev/zero", c / layout_name);
         },
         "cannot read native layout {capture}/post-getset-layout.tsv: not a regular file"},
        {"layout over 16 MiB",
         [](const fs::path& c) {
             replace_capture_file(c / layout_name, "");
             // A file one byte past 16 << 20 = 16777216 is the smallest size that exceeds the cap.
             fs::resize_file(c / layout_name, (std::uint64_t{16} << 20) + 1);
         },
         "cannot read native layout {capture}/post-getset-layout.tsv: layout exceeds 16777216 bytes"},
        {"layout not UTF-8", layout_text(header_line() + "pi0\xff\n"),
         "cannot read native layout {capture}/post-getset-layout.tsv: stream did not contain valid UTF-8"},
        {"empty layout", layout_text(""), "native layout is empty"},
        {"header with a trailing tab", layout_text(layout_with("\tpath\n", "\tpath\t\n")),
         R"(native layout header mismatch: "field\tstagger\tilo\tihi\tjlo\tjhi\tklo\tkhi\twords\tphase\tcall_ordinal\tdtype\tbyte_order\tpath\t")"},
        {"header in capitals", layout_text(layout_with("field\t", "FIELD\t")),
         R"(native layout header mismatch: "FIELD\tstagger\tilo\tihi\tjlo\tjhi\tklo\tkhi\twords\tphase\tcall_ordinal\tdtype\tbyte_order\tpath")"},
        {"a row with a trailing tab", layout_text(layout_with("prs0.f32le\n", "prs0.f32le\t\n")),
         "native layout line 3 has 15 columns; expected 14"},
        {"blank lines keep their numbers", layout_text(layout_with("prs0\t", "\n\r\nprs0\t\t")),
         "native layout line 5 has 15 columns; expected 14"},
        {"a short unknown row", layout_text(sample_layout() + "extra\tscalar\n"),
         "native layout line 21 has 2 columns; expected 14"},
        {"a repeated row", layout_text(sample_layout() + sample_layout().substr(header_line().size())),
         "native layout contains duplicate field pi0"},
        {"header only", layout_text(header_line()), "native layout is missing field pi0"},
        {"th3d on the wrong stagger", layout_text(layout_with("th3d\tscalar", "th3d\tu_face")),
         R"(native layout field th3d column 2 is "u_face"; expected "scalar")"},
        {"ilo with a leading zero", layout_text(layout_with("pi0\tscalar\t-2", "pi0\tscalar\t-02")),
         R"(native layout field pi0 column 3 is "-02"; expected "-2")"},
        {"u0 counted as a mass field",
         layout_text(layout_with("124\t-2\t123\t0\t41\t672084\tpost_getset\t1\tf32\tlittle\tpost-getset-u0",
                                 "124\t-2\t123\t0\t41\t666792\tpost_getset\t1\tf32\tlittle\tpost-getset-u0")),
         R"(native layout field u0 column 9 is "666792"; expected "672084")"},
        {"big-endian qv0", layout_text(layout_with("little\tpost-getset-qv0", "big\tpost-getset-qv0")),
         R"(native layout field qv0 column 13 is "big"; expected "little")"},
        {"th3d row wrong and pi0 file missing",
         [&](const fs::path& c) {
             // The row checks run before any field file is read, so the bad th3d row is reported
             // even though pi0 is missing.
             replace_capture_file(c / layout_name, layout_with("th3d\tscalar", "th3d\tu_face"));
             fs::remove(c / "post-getset-pi0.f32le");
         },
         R"(native layout field th3d column 2 is "u_face"; expected "scalar")"},
        {"pi0 file missing", [](const fs::path& c) { fs::remove(c / "post-getset-pi0.f32le"); },
         "cannot read native field {capture}/post-getset-pi0.f32le: No such file or directory (os error 2)"},
        {"pi0 file is a FIFO",
         [](const fs::path& c) {
             fs::remove(c / "post-getset-pi0.f32le");
             ::mkfifo((c / "post-getset-pi0.f32le").c_str(), 0600);
         },
         "cannot read native field {capture}/post-getset-pi0.f32le: not a regular file"},
        {"pi0 links to /dev/zero",
         [](const fs::path& c) {
             fs::remove(c / "post-getset-pi0.f32le");
             fs::create_symlink("/dev/zero", c / "post-getset-pi0.f32le");
         },
         "cannot read native field {capture}/post-getset-pi0.f32le: not a regular file"},
        {"pi0 one byte short",
         [&](const fs::path& c) { replace_capture_file(c / "post-getset-pi0.f32le", pi0_bytes().substr(1)); },
         "native field {capture}/post-getset-pi0.f32le has 2667167 bytes; expected 2667168"},
        {"pi0 a terabyte of holes, judged without reading",
         [](const fs::path& c) {
             // The sparse file has a size of 1 << 40 bytes without occupying space on disk. Its
             // refusal shows that the size is judged before any reading.
             replace_capture_file(c / "post-getset-pi0.f32le", "");
             fs::resize_file(c / "post-getset-pi0.f32le", std::uint64_t{1} << 40);
         },
         "native field {capture}/post-getset-pi0.f32le has 1099511627776 bytes; expected 2667168"},
        {"th3d, the last field, one byte long",
         [](const fs::path& c) {
             replace_capture_file(c / "post-getset-th3d.f32le",
                                  read_file_bytes(sample_capture().capture_dir / "post-getset-th3d.f32le") + "x");
         },
         "native field {capture}/post-getset-th3d.f32le has 2667169 bytes; expected 2667168"},
    };
    // Each case works on its own temporary linked capture, so no change leaks into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path capture = linked_capture(temp);
        c.mutate(capture);
        const Result<std::vector<FieldComparison>> compared = compare_native_capture(sealed_state(), capture.string());
        ASSERT_FALSE(compared.has_value());
        std::string expected = "I/O error: " + c.message;
        // The first "{capture}" is replaced by the capture's own path; 9 is that placeholder's
        // length.
        if (const std::size_t at = expected.find("{capture}"); at != std::string::npos)
            expected.replace(at, 9, capture.string());
        EXPECT_EQ(compared.error(), expected);
    }
}

TEST(NativeCapture, AcceptsWhatTheLayoutMayVary) {
    NIMBREL_REQUIRE_PYTHON();
    // The rows are rebuilt in reverse order, each ending in CRLF plus an extra blank line. That
    // exercises row order, carriage return stripping and blank-line skipping together.
    std::string reordered = header_line();
    {
        std::string rows = sample_layout().substr(header_line().size());
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < rows.size();) {
            const std::size_t end = rows.find('\n', at);
            lines.push_back(rows.substr(at, end - at));
            at = end + 1;
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            reordered += *it + "\r\n\n";
    }
    std::string unterminated = sample_layout();
    // Dropping the final line feed leaves the last row unterminated, which split_lines must still
    // accept.
    unterminated.pop_back();
    const struct {
        std::string_view what;
        std::string layout;
    } cases[] = {
        {"rows reversed, CRLF endings and blank lines", reordered},
        {"last line without its line feed", unterminated},
        {"a row for a field the state does not have", sample_layout() + "qc\tscalar\t\t\t\t\t\t\t\t\t\t\t\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path capture = linked_capture(temp);
        replace_capture_file(capture / layout_name, c.layout);
        // A name that is not UTF-8 is not a candidate layout, whatever it ends in.
        write_file_bytes(capture / ("\xff." + layout_name), "");
        const Result<std::vector<FieldComparison>> compared = compare_native_capture(sealed_state(), capture.string());
        ASSERT_TRUE(compared.has_value()) << compared.error();
        // A row for a field the state does not have is never looked up, and the non-UTF-8 name is
        // not counted as a layout, so all 19 state fields are still compared.
        EXPECT_EQ(compared->size(), 19u);
    }
}

TEST(NativeCapture, NamesEveryFileWithTheCapturePrefix) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    // The Python tool writes a full capture whose files all begin with "run7.".
    const ProgramRun sample = run_python({native_comparison_source("tools/native_capture_sample.py").string(),
                                          sample_capture().init_dir.string(), (temp / "capture").string(), "run7."});
    ASSERT_EQ(sample.exit_status, 0) << sample.err;
    const std::string capture = (temp / "capture").string();
    const Result<std::string> prefix = find_capture_prefix(capture);
    ASSERT_TRUE(prefix.has_value()) << prefix.error();
    EXPECT_EQ(*prefix, "run7.");
    const Result<NativeLayout> layout = read_native_layout(capture, *prefix);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    // Index 13 is the path column, which must include the prefix.
    EXPECT_EQ(layout->rows.at("th3d")[13], "run7.post-getset-th3d.f32le");
    EXPECT_TRUE(check_layout_rows(*layout, sealed_state()).has_value());
    // th3d has 666792 words, so its file is 4 × 666792 = 2667168 bytes.
    EXPECT_EQ(read_native_field(capture, *prefix, sealed_field("th3d")).value().size(), 2667168u);

    // A path column without the prefix names another file than the capture's.
    NativeLayout unprefixed = *layout;
    unprefixed.rows.at("th3d")[13] = "post-getset-th3d.f32le";
    const Result<void> checked = check_layout_rows(unprefixed, sealed_state());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), R"(I/O error: native layout field th3d column 14 is "post-getset-th3d.f32le"; expected )"
                               R"("run7.post-getset-th3d.f32le")");
}

TEST(NativeCapture, RequiresTheWordCountOfEachStagger) {
    const struct {
        std::string_view name;
        std::string_view words;
    } cases[] = {{"th3d", "666792"}, {"u0", "672084"}, {"v3d", "672084"}, {"w3d", "682668"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 8 is the words column. An empty prefix is enough because only that column is
        // checked.
        EXPECT_EQ(expected_layout_row(sealed_field(c.name), "")[8], c.words);
    }
}

}  // namespace
