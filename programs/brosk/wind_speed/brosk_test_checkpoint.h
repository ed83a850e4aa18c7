#pragma once

// Tests only: small checkpoints published through the library, and brosk run on them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/artifact_kind.h"
#include "forecast/forecast_test_fixture.h"

using TestArray = SmallArray;

// u3d on the x faces [nz, ny, nx + 1] and v3d on the y faces [nz, ny + 1, nx], from values
// in stored order.
struct WindField {
    std::uint64_t nx = 0, ny = 0, nz = 0;
    std::vector<float> u, v;
};
std::vector<TestArray> wind_arrays(const WindField& field);

// Publishes the arrays as an artifact of `kind` at `path`; returns the contract SHA-256.
std::string publish_test_artifact(const std::filesystem::path& path, const std::vector<TestArray>& arrays,
                                  ArtifactKind kind = ArtifactKind::checkpoint);

// The little-endian bytes of float32 values.
std::string f32_le_bytes(const std::vector<float>& values);

// Sorted names and content digests of a folder's entries: what a refused run must leave as
// it found it.
std::string folder_snapshot(const std::filesystem::path& dir);

// SHA-256 of a file's bytes, in hexadecimal.
std::string sha256_of(const std::filesystem::path& path);
