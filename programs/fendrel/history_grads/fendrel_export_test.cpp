/*
 * Calls export_history_frame directly on frames built by write_test_frame and compares the output
 * byte for byte. Descriptors are checked against golden files under testdata, and data files
 * against the frame's own float words. Further tests pin the exponent text and json_quote's
 * escapes. Others cover refusals that must leave earlier output untouched, same-file detection,
 * frames whose variables are all on the ground canvas, and a prefix that names a subdirectory.
 */
#include "history_grads/fendrel_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history_grads/fendrel_grads.h"
#include "history_grads/fendrel_test_frame.h"

namespace {

// The raw host-order bytes of the floats, for comparison with a data file's payload.
std::string bytes_of(const std::vector<float>& words) {
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

// Golden files are found relative to this source file, not the working directory.
std::string golden(std::string_view name) {
    return read_file_bytes(std::filesystem::path(__FILE__).parent_path() / "testdata" / name);
}

// dx 100, dy 50 and dz 25 appear in the report as dx_m, dy_m and dz_m.
FendrelOptions options_for(const std::filesystem::path& frame, const std::filesystem::path& out) {
    return FendrelOptions{frame.string(), out.string(), "cm1out", 100, 50, 25};
}

// The small frame's s data file: prs, the profile repeated over its 3 x 2 plane, the
// two-dimensional rain, then the six species in order.
std::string expected_s_payload(const TestFrame& frame) {
    std::string bytes = bytes_of(frame.words[0]);
    // Each profile level becomes 6 equal words, one for each point of the 3 x 2 plane.
    for (const float level : frame.words[4])
        bytes += bytes_of(std::vector<float>(6, level));
    bytes += bytes_of(frame.words[5]) + bytes_of(frame.words[6]);
    return bytes;
}

// payload_bytes 408 is 102 words: prs 3 * 2 * 2 = 12, th0 spread to 12, rain 6, and six species of
// 12 each for 72.
TEST(ExportHistoryFrame, WritesGoldenDescriptorsAndTheFramesOwnWords) {
    const TempDir dir;
    const TestFrame frame = write_test_frame(dir / "frame", small_frame_carriers());
    const Result<std::string> report = export_history_frame(options_for(dir / "frame", dir / "out" / "deep"));
    ASSERT_TRUE(report.has_value()) << report.error();
    for (const char* family : {"s", "u", "v", "w"}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(read_file_bytes(dir / "out" / "deep" / ("cm1out_" + std::string(family) + ".ctl")),
                  golden("small_frame_" + std::string(family) + ".ctl"));
    }
    EXPECT_EQ(read_file_bytes(dir / "out" / "deep" / "cm1out_s.dat"), expected_s_payload(frame));
    EXPECT_EQ(read_file_bytes(dir / "out" / "deep" / "cm1out_u.dat"), bytes_of(frame.words[1]));
    EXPECT_EQ(read_file_bytes(dir / "out" / "deep" / "cm1out_v.dat"), bytes_of(frame.words[2]));
    EXPECT_EQ(read_file_bytes(dir / "out" / "deep" / "cm1out_w.dat"), bytes_of(frame.words[3]));
    const std::string out = (dir / "out" / "deep").string();
    const std::string expected_head = "{\"schema\":\"kz3.fendrel/v1\",\"abi\":\"nimbrel-cm1-fendrel/v1\",\"frame\":\"" +
                                      (dir / "frame").string() + "\",\"arena\":\"" +
                                      (dir / "frame" / "arena.bin").string() +
                                      "\",\"nx\":3,\"ny\":2,\"nz\":2,\"dx_m\":100,\"dy_m\":50,\"dz_m\":25,\"files\":[{"
                                      "\"grid\":\"s\",\"data\":\"" +
                                      out + "/cm1out_s.dat\",\"descriptor\":\"" + out +
                                      "/cm1out_s.ctl\",\"payload_bytes\":408,\"variables\":[\"prs\",\"th0\",\"rain\","
                                      "\"qv\",\"qc\",\"qr\",\"qi\",\"qs\",\"qg\"]},{\"grid\":\"u\"";
    EXPECT_EQ(report->substr(0, expected_head.size()), expected_head);
    EXPECT_NE(report->find("\"not_exported\":[{\"name\":\"swath\",\"stagger\":\"ground-canvas\",\"shape\":[5,7],"),
              std::string::npos);
}

TEST(ExponentText, RoundsToSevenDigitsWithABareExponent) {
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {25.0, "2.500000e1"},      {0.0, "0.000000e0"},     {0.05, "5.000000e-2"},         {1234567.5, "1.234568e6"},
        {-3e-10, "-3.000000e-10"}, {1e300, "1.000000e300"}, {0.1234567449, "1.234567e-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exponent_text(c.value), c.text);
}

// DEL (0x7f) and the UTF-8 bytes of é pass unescaped; only quote, backslash and bytes below 0x20
// change.
TEST(JsonQuote, EscapesEveryControlCharacter) {
    const struct {
        std::string_view text, quoted;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed", R"("line\nfeed")"},
        {"cr\rtab\t\x1f", R"("cr\u000dtab\u0009\u001f")"},
        {std::string_view("nul\0", 4), R"("nul\u0000")"},
        {"del\x7f \xc3\xa9", "\"del\x7f \xc3\xa9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_quote(c.text), c.quoted);
}

// Refusals found before any output exists: an export that already sits in OUT is never
// truncated by a run that cannot finish.
TEST(ExportHistoryFrame, ChecksEveryArenaBeforeTouchingAnEarlierExport) {
    const TempDir dir;
    const TestFrame frame = write_test_frame(dir / "frame", small_frame_carriers());
    // The first run leaves a complete export, and every refusal below must leave its s data file
    // unchanged.
    ASSERT_TRUE(export_history_frame(options_for(dir / "frame", dir / "out")).has_value());
    const std::string earlier = read_file_bytes(dir / "out" / "cm1out_s.dat");
    const std::string arena = (dir / "frame" / "arena.bin").string();
    const std::string table = read_file_bytes(dir / "frame" / "history-field-table.tsv");
    std::filesystem::create_directory(dir / "frame" / "adir");
    // Each case edits one table row: an offset past the arena's end, a profile offset past it, an
    // arena that does not exist, and a directory used as the arena.
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"3,2,3\tf4\tarena.bin\t" + std::to_string(frame.offsets[3]), "3,2,3\tf4\tarena.bin\t2000",
         "cannot read from " + arena + ": failed to fill whole buffer"},
        {"\t2\tf4\tarena.bin\t" + std::to_string(frame.offsets[4]), "\t2\tf4\tarena.bin\t1960",
         "cannot read 2 words from " + arena + ": failed to fill whole buffer"},
        {"3,2,3\tf4\tarena.bin", "3,2,3\tf4\tmissing.bin",
         "cannot open the arena " + (dir / "frame" / "missing.bin").string() +
             ": No such file or directory (os error 2)"},
        {"3,2,3\tf4\tarena.bin", "3,2,3\tf4\tadir",
         "cannot read from " + (dir / "frame" / "adir").string() + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each edit starts from the original table, so only one row is wrong at a time.
        std::string changed = table;
        const std::size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos);
        write_file_bytes(dir / "frame" / "history-field-table.tsv", changed.replace(at, c.from.size(), c.to));
        const Result<std::string> report = export_history_frame(options_for(dir / "frame", dir / "out"));
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), c.message);
        EXPECT_EQ(read_file_bytes(dir / "out" / "cm1out_s.dat"), earlier);
    }
}

// A hard link shares the arena's inode and a symlink resolves to the table, so both are caught by
// device and inode rather than by path.
TEST(ExportHistoryFrame, RefusesAnOutputThatIsOneOfItsInputs) {
    const TempDir dir;
    const std::vector<TestCarrier> carriers = {{"prs", "p", "Pa", "mass", {1, 1, 2}}};
    write_test_frame(dir / "frame", carriers);
    const std::string arena_before = read_file_bytes(dir / "frame" / "arena.bin");
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_hard_link(dir / "frame" / "arena.bin", dir / "out" / "cm1out_s.dat");
    const Result<std::string> into_arena = export_history_frame(options_for(dir / "frame", dir / "out"));
    ASSERT_FALSE(into_arena.has_value());
    EXPECT_EQ(into_arena.error(), (dir / "out" / "cm1out_s.dat").string() + " is the same file as the arena " +
                                      (dir / "frame" / "arena.bin").string() +
                                      "; writing it would truncate what the export reads");
    std::filesystem::remove(dir / "out" / "cm1out_s.dat");
    std::filesystem::create_symlink(dir / "frame" / "history-field-table.tsv", dir / "out" / "cm1out_s.ctl");
    const Result<std::string> into_table = export_history_frame(options_for(dir / "frame", dir / "out"));
    ASSERT_FALSE(into_table.has_value());
    EXPECT_EQ(into_table.error(), (dir / "out" / "cm1out_s.ctl").string() + " is the same file as the field table " +
                                      (dir / "frame" / "history-field-table.tsv").string() +
                                      "; writing it would truncate what the export reads");
    // Nothing was written: the arena is intact and the removed data file was not recreated.
    EXPECT_EQ(read_file_bytes(dir / "frame" / "arena.bin"), arena_before);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "cm1out_s.dat"));
}

// With every carrier on the ground canvas, files is empty and both variables go to not_exported.
// The quote and carriage return in a name are escaped.
TEST(ExportHistoryFrame, ReportsCanvasOnlyFramesAndEscapesTheirNames) {
    const TempDir dir;
    write_test_frame(dir / "frame", {{"prs", "p", "Pa", "ground-canvas", {1, 1, 2}},
                                     {"sw\"ath\r", "s", "m s-1", "ground-canvas", {4, 4}}});
    const Result<std::string> report = export_history_frame(options_for(dir / "frame", dir / "out"));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_NE(report->find("\"files\":[],\"not_exported\":[{\"name\":\"prs\""), std::string::npos);
    EXPECT_NE(report->find("{\"name\":\"sw\\\"ath\\u000d\",\"stagger\":\"ground-canvas\",\"shape\":[4,4]"),
              std::string::npos);
    // The output directory is still created even though no file is written.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// A prefix containing a slash puts both files in OUT/sub. The export does not create sub, so the
// first run is refused when it creates the data file. Once sub exists, the descriptor names its
// data file by bare name.
TEST(ExportHistoryFrame, KeepsAPrefixedPairTogetherInItsSubdirectory) {
    const TempDir dir;
    write_test_frame(dir / "frame", {{"prs", "p", "Pa", "mass", {1, 1, 2}}});
    FendrelOptions options = options_for(dir / "frame", dir / "out");
    options.prefix = "sub/run";
    const Result<std::string> missing_sub = export_history_frame(options);
    ASSERT_FALSE(missing_sub.has_value());
    EXPECT_EQ(missing_sub.error(), "cannot create " + (dir / "out" / "sub" / "run_s.dat").string() +
                                       ": No such file or directory (os error 2)");
    std::filesystem::create_directory(dir / "out" / "sub");
    ASSERT_TRUE(export_history_frame(options).has_value());
    EXPECT_EQ(read_file_bytes(dir / "out" / "sub" / "run_s.ctl").substr(0, 16), "dset ^run_s.dat\n");
}

}  // namespace
