/*
 * Runs the cartesian_sample_state program as a child process and checks what it writes against
 * `dorvish layout` and the sample header's constants. One test generates a 3 x 4 x 5 grid twice
 * and requires byte-identical files. It then reads each carrier's offset and dtype from the layout
 * and finds the special words at elements 1 to 3 of the arena. The other test feeds bad grids, an
 * existing file and a file-size limit, and requires exit status 2, the exact refusal text and no
 * file left behind by the run.
 */
#include "cartesian_restart/cartesian_sample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "cartesian_restart/restart_inventory.h"
#include "cartesian_restart/restart_layout.h"
#include "json/json_access.h"
#include "test_support/test_support.h"

namespace {

// The program's words are the directory followed by NZ, NY and NX exactly as given, so a grid row
// may hold non-numeric text to provoke a refusal.
ProgramRun generate(const std::filesystem::path& dir, const std::vector<std::string>& grid) {
    std::vector<std::string> args = {dir.string()};
    args.insert(args.end(), grid.begin(), grid.end());
    return run_program(program_path("cartesian_sample_state"), args);
}

// Reads the 32-bit word at index `word` past a carrier's byte offset, in host byte order; nothing
// checks bounds, so offset + 4 * word + 4 must lie within the arena.
std::uint32_t word_at(const std::string& arena, std::uint64_t offset_nbytes, std::uint64_t word) {
    std::uint32_t value = 0;
    std::memcpy(&value, arena.data() + offset_nbytes + 4 * word, 4);
    return value;
}

TEST(CartesianSampleState, ItsLayoutDescribesItsArenaAndRunsRepeat) {
    TempDir first, second;
    // Generating into two different directories and comparing the bytes shows that the output
    // depends only on the grid.
    for (const std::filesystem::path& dir : {first.path, second.path}) {
        const ProgramRun run = generate(dir, {"3", "4", "5"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, (dir / "cartesian-sample.f32le").string() + "\n");
    }
    for (const char* name : {"INVENTORY.json", "SCHEDULER.json", "cartesian-sample.f32le"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file_bytes(first / name), read_file_bytes(second / name));
    }
    EXPECT_TRUE(parse_scheduler_blob(read_file_bytes(first / "SCHEDULER.json")).has_value());

    const ProgramRun layout_run = run_program(program_path("dorvish"), {"layout", (first / "INVENTORY.json").string()});
    ASSERT_EQ(layout_run.exit_status, 0) << layout_run.err;
    // The layout line ends in one newline, which is cut off because the canonical parser takes the
    // exact bytes.
    const JsonValue layout = *parse_canonical_json(layout_run.out.substr(0, layout_run.out.size() - 1));
    const std::string arena = read_file_bytes(first / "cartesian-sample.f32le");
    EXPECT_EQ((**json_require_key(layout, "payload_nbytes")).text, std::to_string(arena.size()));

    // Every carrier holds the three special values at elements 1, 2 and 3, whatever its dtype.
    const JsonValue& carriers = **json_require_key(layout, "carriers");
    ASSERT_EQ(carriers.elements.size(), 14u);
    std::string names;
    for (const JsonValue& carrier : carriers.elements) {
        const std::string name = (**json_require_key(carrier, "name")).text;
        const bool is_f8 = (**json_require_key(carrier, "dtype")).text == "<f8";
        const std::uint64_t offset = *json_as_u64(**json_require_key(carrier, "offset_nbytes"));
        names += name + (is_f8 ? "(f8) " : " ");
        SCOPED_TRACE(name);
        for (std::uint64_t k = 0; k < 3; ++k) {
            if (!is_f8) {
                EXPECT_EQ(word_at(arena, offset, k + 1), sample_f4_special_words[k]);
                continue;
            }
            // An "<f8" element spans two words with the low word first, so element k+1 sits at
            // words 2(k+1) and 2(k+1)+1.
            const std::uint64_t bits =
                word_at(arena, offset, 2 * (k + 1)) | std::uint64_t{word_at(arena, offset, 2 * (k + 1) + 1)} << 32;
            EXPECT_EQ(bits, sample_f8_special_words[k]);
        }
        // Element 0 is an ordinary word: positive and finite.
        const double first_value =
            is_f8 ? std::bit_cast<double>(word_at(arena, offset, 0) | std::uint64_t{word_at(arena, offset, 1)} << 32)
                  : std::bit_cast<float>(word_at(arena, offset, 0));
        EXPECT_TRUE(std::isfinite(first_value) && first_value > 0) << first_value;
    }
    // Names come back in strict byte order, and only asq, bsq, mass.column and qbudget are "<f8".
    EXPECT_EQ(names, "asq(f8) bsq(f8) mass.column(f8) pp3d prs q3d qbudget(f8) rain rho th3d tke3d u3d v3d w3d ");
    // For the 3 x 4 x 5 grid, 288 bytes is 72 four-byte elements, which matches NZ x NY x (NX +
    // 1).
    EXPECT_NE(layout_run.out.find(R"({"dtype":"<f4","name":"u3d","nbytes":288,)"), std::string::npos);
}

TEST(CartesianSampleState, RefusesBadGridsAndExistingFiles) {
    TempDir dir;
    // The first failing check sets the message: a zero extent and 2147483647 fall outside the
    // range, "x" fails parsing, and a 1000-cube grid is within range but over the contract's byte
    // limit.
    const struct {
        std::vector<std::string> grid;
        std::string err;
    } refusals[] = {
        {{"0", "4", "5"}, "cartesian_sample_state: sample grid extents must be 1 through 2147483646\n"},
        {{"3", "x", "5"}, "cartesian_sample_state: I/O error: NY must be an unsigned integer\n"},
        {{"3", "2147483647", "5"}, "cartesian_sample_state: sample grid extents must be 1 through 2147483646\n"},
        {{"1000", "1000", "1000"},
         "cartesian_sample_state: forecast contract permits 44030097328 array/component bytes; maximum is "
         "17179869184\n"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.err);
        const ProgramRun run = generate(dir.path, r.grid);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, r.err);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
    // A file already there is never replaced, and what this run created is removed again.
    write_file_bytes(dir / "cartesian-sample.f32le", "keep");
    const ProgramRun run = generate(dir.path, {"1", "1", "1"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "cartesian_sample_state: I/O error: File exists (os error 17)\n");
    EXPECT_EQ(read_file_bytes(dir / "cartesian-sample.f32le"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "INVENTORY.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "SCHEDULER.json"));
    // A file-size limit met while the arena is written is a refusal, and the run's files go.
    TempDir limited;
    // The shell lowers the file-size limit and then execs the program with the same words, so the
    // limit applies to the program itself, and a 40 x 60 x 80 arena cannot be written under it.
    const ProgramRun cut = run_program(
        "/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", program_path("cartesian_sample_state").string(),
                    limited.path.string(), "40", "60", "80"});
    EXPECT_EQ(cut.exit_status, 2);
    // The failed write is reported as an I/O error carrying the operating system's text and
    // number.
    EXPECT_EQ(cut.err, "cartesian_sample_state: I/O error: File too large (os error 27)\n");
    EXPECT_TRUE(std::filesystem::is_empty(limited.path));
}

}  // namespace
