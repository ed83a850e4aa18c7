#include "kz3_checkpoint/sample_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A refused run leaves nothing of its own behind, neither the documents it wrote first nor
// a partial arena, and what was already there stays as it was.
TEST(KestrineSampleState, RefusesInOneLineAndLeavesTheDirectoryAsItWas) {
    const std::string exists = "kz3_sample_state: I/O error: File exists (os error 17)\n";
    const struct {
        std::string what;
        std::function<void(const fs::path&)> setup;
        bool limits_file_size;  // to 1 MiB, met while the arena is written
        std::string err;
    } cases[] = {
        {"an existing operator manifest",
         [](const fs::path& d) { write_file_bytes(d / "operator-manifest.json", "o"); }, false, exists},
        {"an existing scheduler extension",
         [](const fs::path& d) { write_file_bytes(d / "scheduler-extension.json", "s"); }, false, exists},
        {"a dangling link at the arena",
         [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "kz3-sample.f32le"); }, false, exists},
        {"a file-size limit", [](const fs::path&) {}, true,
         "kz3_sample_state: I/O error: File too large (os error 27)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.setup(dir.path);
        const std::vector<std::string> before = directory_listing(dir.path);
        const std::string program = program_path("kz3_sample_state").string();
        const ProgramRun run =
            c.limits_file_size
                ? run_program("/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" \"$1\"", program, dir.path.string()})
                : run_program(program, {dir.path.string()});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(directory_listing(dir.path), before);
    }
}

}  // namespace
