// Damaged history field tables get a table or one refusal line, never a crash: through the
// parser alone, and through the whole export, where a damaged shape or offset must be
// refused before anything is sized by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history_grads/fendrel_cli.h"
#include "history_grads/fendrel_table.h"
#include "history_grads/fendrel_test_frame.h"
#include "test_support/byte_mutation.h"

namespace {

// Table bytes: column and shape separators, line ends, signs, digits and Unicode blanks.
constexpr char table_byte_text[] = "\t\t\t,,\r\n\n+-0123456789 \xc2\xa0\xe3\x80\x80\xff\0";
constexpr std::string_view table_bytes{table_byte_text, sizeof table_byte_text - 1};

std::string small_frame_table(const std::filesystem::path& dir) {
    write_test_frame(dir, small_frame_carriers());
    return read_file_bytes(dir / std::string(field_table_name));
}

TEST(FendrelMutation, DamagedTablesParseOrRefuseInOneLine) {
    const TempDir dir;
    const std::string table = small_frame_table(dir / "frame");
    ASSERT_TRUE(parse_field_table(table, "frame").has_value());
    std::uint64_t seed = 501;
    for (const std::string_view alphabet : {table_bytes, structural_bytes}) {
        for (const std::string& text : mutants(table, seed++, 1500, alphabet)) {
            SCOPED_TRACE(testing::PrintToString(text));
            const Result<std::vector<FieldTableRow>> rows = parse_field_table(text, "frame");
            EXPECT_TRUE(is_value_or_one_line(rows));
        }
    }
}

// The export over a damaged table in a real frame: shapes and offsets that point past the
// arena or multiply past 64 bits.
TEST(FendrelMutation, ExportOfDamagedTablesSucceedsOrRefusesInOneLine) {
    const TempDir dir;
    const std::string table = small_frame_table(dir / "frame");
    const std::string frame = (dir / "frame").string();
    std::vector<std::string> tables = mutants(table, 511, 150, table_bytes);
    const std::string row = "prs\tp\tPa\tmass\t";
    for (const char* shape : {"4294967296,4294967296,2", "18446744073709551615", "0,0,0", "2,2,3,1,1",
                              "4611686018427387904,2,3", "2,2,4611686018427387904", "1,1,1,1,1,1,1,1,1"}) {
        tables.push_back(row + shape + "\tf4\tarena.bin\t0\n");
        tables.push_back(row + "2,2,3\tf4\tarena.bin\t" + shape + "\n");
    }
    tables.push_back(row + "2,2,3\tf4\tarena.bin\t18446744073709551612\n");
    int n = 0;
    for (const std::string& text : tables) {
        SCOPED_TRACE(testing::PrintToString(text));
        write_file_bytes(dir / "frame" / std::string(field_table_name), text);
        const std::vector<std::string> words = {"--frame", frame, "--out", (dir / ("o" + std::to_string(n++))).string(),
                                                "--dx",    "1",   "--dy",  "1",
                                                "--dz",    "1"};
        const Result<std::string> report = run_fendrel(words);
        EXPECT_TRUE(is_value_or_one_line(report));
    }
}

}  // namespace
