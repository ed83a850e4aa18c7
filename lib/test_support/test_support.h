#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Test helpers shared by every component's tests.

// The folder of the built programs and the source tree (set by ctest).
std::filesystem::path program_path(std::string_view name);
std::filesystem::path source_path(std::string_view relative);

struct ProgramRun {
    int exit_status = -1;  // the exit code, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), optional standard input and extra
// environment entries ("NAME=value"); captures both output streams.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::string_view stdin_text = {}, const std::vector<std::string>& extra_env = {},
                       const std::filesystem::path& working_dir = {});

// Runs an outside peer found on PATH (python3, openssl, gfortran...).
std::string find_on_path(std::string_view name);

// True when NIMBREL_REQUIRE_PEERS=1 (CI): a missing peer must fail, not skip.
bool peers_required();

// Use at the top of a test that needs a peer:
//   NIMBREL_REQUIRE_PEER("gfortran");
// It skips with the peer's name where the peer is missing, or fails under CI.
#define NIMBREL_REQUIRE_PEER(name)                                                  \
    do {                                                                            \
        if (find_on_path(name).empty()) {                                           \
            if (peers_required()) FAIL() << "required outside peer missing: " << (name); \
            GTEST_SKIP() << "outside peer missing: " << (name);                     \
        }                                                                           \
    } while (0)

// The python3 every test runs: Debian's, the one that sees python3-pil and numpy (a python3
// found first on PATH may not).
std::string test_python();

// Runs test_python() as run_program runs a program.
ProgramRun run_python(const std::vector<std::string>& args, std::string_view stdin_text = {},
                      const std::vector<std::string>& extra_env = {}, const std::filesystem::path& working_dir = {});

// NIMBREL_REQUIRE_PEER for the very python3 that run_python runs.
#define NIMBREL_REQUIRE_PYTHON() NIMBREL_REQUIRE_PEER(test_python())

// A fresh folder under the test temp root, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

// A file that cannot be opened fails the test (and reads as empty), so two missing files
// never compare equal unnoticed.
std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// The names in a directory, sorted by bytes.
std::vector<std::string> directory_listing(const std::filesystem::path& dir);

// The byte size of every 1200x860 comparison figure: its rows are stored uncompressed, so
// the size follows from the canvas alone, whatever it shows.
inline constexpr std::uint64_t figure_png_nbytes = 3097163;

// The chunks of a PNG file after its signature, in file order: type and data (lengths are
// trusted, CRCs not checked).
struct PngChunk {
    std::string type;
    std::string data;
};
std::vector<PngChunk> png_chunks(std::string_view png);

// The (key, value) of every tEXt chunk, in file order.
std::vector<std::pair<std::string, std::string>> png_text_pairs(std::string_view png);

// Holds when python3's json reads the text and writes it back unchanged under sorted keys
// and compact separators. Never holds without python3: call NIMBREL_REQUIRE_PYTHON() first,
// so that a missing peer is a skip (or a failure where peers are required).
testing::AssertionResult python_json_round_trips(std::string_view text);
