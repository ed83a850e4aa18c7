/*
 * Helpers for the brosk tests: they turn a WindField's floats into the exact bit words and
 * staggered shapes of u3d and v3d, publish those arrays as a checkpoint or another artifact kind
 * and return its contract digest, build the expected little-endian bytes of a volume, and take a
 * folder snapshot for comparing before and after a run.
 */
#include "wind_speed/brosk_test_checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

std::vector<std::uint32_t> words_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> words(values.size());
    // bit_cast keeps every bit, so NaN and infinity values reach the artifact unchanged.
    std::transform(values.begin(), values.end(), words.begin(), [](float x) { return std::bit_cast<std::uint32_t>(x); });
    return words;
}

}  // namespace

std::vector<TestArray> wind_arrays(const WindField& f) {
    return {
        {"u3d", {f.nz, f.ny, f.nx + 1}, words_of(f.u), "test wind component", "m s-1", "face"},
        {"v3d", {f.nz, f.ny + 1, f.nx}, words_of(f.v), "test wind component", "m s-1", "face"},
    };
}

std::string publish_test_artifact(const std::filesystem::path& path, const std::vector<TestArray>& arrays,
                                  ArtifactKind kind) {
    return publish_small_artifact(path, kind, arrays, {"brosk-test"}).contract_sha256;
}

std::string f32_le_bytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    // Copying the host's floats gives little-endian bytes only because the host is little-endian.
    std::memcpy(bytes.data(), values.data(), bytes.size());  // a little-endian host
    return bytes;
}

// Symlinks are shown by their target and not followed, files by their digest, subfolders
// recursively in brackets, and other entries by name alone; sorting makes the result independent
// of directory order.
std::string folder_snapshot(const std::filesystem::path& dir) {
    std::vector<std::string> rows;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::filesystem::path p = entry.path();
        std::string row = p.filename().string();
        if (entry.is_symlink()) {
            row += " -> " + std::filesystem::read_symlink(p).string();
        } else if (entry.is_regular_file()) {
            row += " " + sha256_hex(read_file_bytes(p));
        } else if (entry.is_directory()) {
            row += "/ [" + folder_snapshot(p) + "]";
        }
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& row : rows) out += row + "\n";
    return out;
}

std::string sha256_of(const std::filesystem::path& path) { return sha256_hex(read_file_bytes(path)); }
