/*
 * Builds shared test fixtures once per test program. These are the initialized scientific state
 * and an on-disk capture made from it. Tests make cheap linked copies of that capture, which they
 * can then damage.
 */
#include "native_comparison/native_capture_fixture.h"

#include <gtest/gtest.h>

#include "scientific/initialization_directory.h"

const ScientificState& sealed_state() {
    // The state is built on the first call and shared by every later caller, always as a const
    // reference.
    static const ScientificState state = initialize_scientific_state();
    return state;
}

const ScientificField& sealed_field(std::string_view name) {
    const ScientificField* field = find_field(sealed_state(), name);
    // A name that is not in the state throws std::logic_error.
    if (field == nullptr) throw std::logic_error("no field " + std::string(name));
    return *field;
}

std::filesystem::path native_comparison_source(std::string_view relative) {
    // The path is resolved from __FILE__, the path this source was compiled from, not from the
    // working directory.
    return std::filesystem::path(__FILE__).parent_path() / relative;
}

const SampleCapture& sample_capture() {
    // The temporary folder lives until the program exits, so the capture stays on disk for every
    // test.
    static TempDir temp;
    static const SampleCapture capture = [] {
        SampleCapture made{temp / "init", temp / "capture"};
        const Result<InitializationSummary> sealed =
            write_initialization_directory(sealed_state(), made.init_dir.string());
        // When the initializer throws, the static stays uninitialized, so the next call tries
        // again.
        if (!sealed) throw std::runtime_error(sealed.error());
        const ProgramRun sample = run_python({native_comparison_source("tools/native_capture_sample.py").string(),
                                              made.init_dir.string(), made.capture_dir.string()});
        if (sample.exit_status != 0) throw std::runtime_error("native_capture_sample.py: " + sample.err);
        return made;
    }();
    return capture;
}

std::filesystem::path linked_capture(const TempDir& temp, std::string_view name) {
    const std::filesystem::path folder = temp / name;
    std::filesystem::create_directory(folder);
    for (const auto& entry : std::filesystem::directory_iterator(sample_capture().capture_dir))
        std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
    return folder;
}

void replace_capture_file(const std::filesystem::path& file, std::string_view bytes) {
    // Removing the file first drops the link itself, so the write creates a new file instead of
    // writing through to the shared sample.
    std::filesystem::remove(file);
    write_file_bytes(file, bytes);
}

void set_native_word(std::string& bytes, std::size_t n, std::uint32_t bits) {
    // Writes least significant byte first: 0x3f800000 as word 0 becomes bytes 00 00 80 3f at
    // offsets 0 to 3. bytes must already hold word n.
    for (std::size_t b = 0; b < 4; ++b)
        bytes[4 * n + b] = static_cast<char>((bits >> (8 * b)) & 0xffu);
}
