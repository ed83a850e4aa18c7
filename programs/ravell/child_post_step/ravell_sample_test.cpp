/*
 * Tests the pair sample words and the ravell_sample_state program. The first test reads words
 * through sample_words, which fills a whole stream from offset 0. It checks each carrier's sign
 * rule on words 1 to 3 and the negative words of carriers without a sign rule. It then checks that
 * a fill from a later offset gives the same words, that twin and overlap carriers agree across
 * arenas, and that static carriers differ between the two history arenas. The second test runs the
 * built program as a child process. It checks that every refusal exits with status 2, writes one
 * line to stderr and leaves the directory listing, taken by sample_listing, as it was.
 */
#include "child_post_step/ravell_sample.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_checks.h"
#include "sample_words/sample_words.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// The default of 16 words is enough to reach indices 4, 5 and 9, which the sign checks below read.
std::vector<std::uint32_t> sample_words(SampleArena arena, std::string_view name, std::uint64_t count = 16) {
    std::vector<std::uint32_t> words(count);
    // The 0 is the start offset within the stream; a nonzero offset, as in the piece check below,
    // yields the words from that position on.
    fill_pair_sample_words(arena, name, count, 0, words);
    return words;
}

TEST(FillPairSampleWords, HoldsWhatEachSignRuleAllowsAndAgreesWhereThePairMust) {
    const struct {
        std::string_view name;
        std::array<std::uint32_t, 3> words_1_to_3;
    } cases[] = {
        {"prs", {0x00000001, 0x007fffff, 0x3f800000}},  // positive: subnormals
        {"q3d", {0x80000000, 0x00000001, 0x00000000}},  // not negative: -0, a subnormal, +0
        {"u3d", {0x80000000, 0x00000001, 0x807fffff}},  // no sign rule
        {"component.h_diabatic", {0x80000000, 0x00000001, 0x807fffff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Word 0 is not checked; each row pins only words 1 to 3.
        const std::vector<std::uint32_t> words = sample_words(SampleArena::checkpoint, c.name);
        EXPECT_EQ((std::array<std::uint32_t, 3>{words[1], words[2], words[3]}), c.words_1_to_3);
    }
    // Carriers without a sign rule are negative at every fifth word.
    const std::vector<std::uint32_t> u3d = sample_words(SampleArena::checkpoint, "u3d");
    EXPECT_NE(u3d[4] & 0x80000000u, 0u);
    EXPECT_NE(u3d[9] & 0x80000000u, 0u);
    EXPECT_EQ(u3d[5] & 0x80000000u, 0u);
    // A piece drawn from the middle is the same words as the whole.
    std::vector<std::uint32_t> piece(6);
    // Six words from offset 2 of a 16-word stream must equal u3d[2..7], so a word depends on its
    // position in the stream and not on where the fill began.
    fill_pair_sample_words(SampleArena::checkpoint, "u3d", 16, 2, piece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), u3d.begin() + 2));
    // Each twin pair must yield identical 16-word streams in the checkpoint arena.
    for (const auto& [first, second] : twin_checkpoint_carriers)
        EXPECT_EQ(sample_words(SampleArena::checkpoint, first), sample_words(SampleArena::checkpoint, second)) << first;
    // Overlap carriers must read the same in both history arenas as in the checkpoint arena.
    for (const std::string_view name : child_overlap_carriers) {
        EXPECT_EQ(sample_words(SampleArena::history_real, name), sample_words(SampleArena::checkpoint, name)) << name;
        EXPECT_EQ(sample_words(SampleArena::history_idealized, name), sample_words(SampleArena::checkpoint, name))
            << name;
    }
    // Static carriers are the opposite case: their real and idealized history streams must differ.
    for (const std::string_view name : child_static_carriers) {
        EXPECT_NE(sample_words(SampleArena::history_real, name), sample_words(SampleArena::history_idealized, name))
            << name;
    }
    // Three words or fewer: no room for the special words, the plain stream stands.
    std::vector<std::uint32_t> plain(3);
    fill_sample_words("prs", 0, plain);
    // With a count of 3, the pair fill must equal the arena-free stream, so the special words
    // shown above only appear once there are at least four words.
    EXPECT_EQ(sample_words(SampleArena::checkpoint, "prs", 3), plain);
    // The sample scheduler extension text must stay acceptable to the same parser that reads real
    // extensions.
    EXPECT_TRUE(parse_child_scheduler_extension(sample_scheduler_extension_text()).has_value());
}

// A set of relative paths gives an order-free listing, so comparing one taken before a run with
// one taken after reveals any entry created or removed at any depth.
std::set<std::string> sample_listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

// Each row's refusal comes before the first arena is written; what the run created is gone.
TEST(RavellSampleState, RefusesInOneLineAndLeavesTheDirectoryAsItWas) {
    const std::string usage = "ravell_sample_state: usage: ravell_sample_state OUTPUT_DIR\n";
    // Both zero arguments and two arguments must give the same usage refusal.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        const ProgramRun run = run_program(program_path("ravell_sample_state"), words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, usage);
        EXPECT_EQ(run.out, "");
    }
    using Setup = std::function<void(const std::filesystem::path&)>;
    const struct {
        std::string what;
        Setup setup;
        std::string subdirectory;  // OUTPUT_DIR below the test directory
        std::string err;
    } cases[] = {
        {"a missing directory", [](const auto&) {}, "missing",
         "ravell_sample_state: I/O error: No such file or directory (os error 2)\n"},
        {"an existing checkpoint arena", [](const auto& d) { write_file_bytes(d / "checkpoint-raw.f32le", "old"); }, "",
         "ravell_sample_state: I/O error: File exists (os error 17)\n"},
        {"an existing full-state directory",
         [](const auto& d) { std::filesystem::create_directory(d / "child-full-state"); }, "",
         "ravell_sample_state: I/O error: File exists (os error 17)\n"},
        {"a dangling link for the authority",
         [](const auto& d) { std::filesystem::create_symlink(d / "nowhere", d / "idealized-authority.json"); }, "",
         "ravell_sample_state: I/O error: File exists (os error 17)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The setup runs before the first listing, so the entry it plants is part of what must
        // still be there afterwards.
        c.setup(dir.path);
        const std::set<std::string> before = sample_listing(dir.path);
        const ProgramRun run = run_program(program_path("ravell_sample_state"), {(dir / c.subdirectory).string()});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        // An unchanged listing shows that the refusal removed nothing it did not create and left
        // nothing behind.
        EXPECT_EQ(sample_listing(dir.path), before);
    }
    // A file-size limit met while the first arena is written is a refusal, never death by
    // SIGXFSZ, and what the run created is gone.
    TempDir limited;
    // The sh -c script gets the program path as $0 and the directory as $1; exec replaces the
    // shell, so the exit status and stderr are the program's own under the lowered file-size
    // limit.
    const ProgramRun run = run_program("/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" \"$1\"",
                                                   program_path("ravell_sample_state").string(), limited.path.string()});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "ravell_sample_state: I/O error: File too large (os error 27)\n");
    EXPECT_EQ(run.out, "");
    // The directory starts empty, so an empty listing shows that even the partly written arena was
    // removed.
    EXPECT_TRUE(sample_listing(limited.path).empty());
}

}  // namespace
}  // namespace child_post_step
