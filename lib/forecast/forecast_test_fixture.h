#pragma once

// The small frame that the independent Python writer (forecast_artifact_oracle.py)
// builds too, and helpers shared by the forecast tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// The frame is held as values, so tests can change any word or byte; encoders and
// publishers are given frame_view() of it.
struct FixtureFrame {
    ForecastContract contract;
    ForecastFrameValues frame;
};

// Specs and entries are given out of name order on purpose.
FixtureFrame oracle_fixture();

// A contract of one array of `word_count` words and one blob of at most 64 bytes, with a
// frame of a 251-word cycle, so that payload sizes around a threshold are easy to build.
FixtureFrame sized_fixture(std::uint64_t word_count);

// Runs the Python writer into `dir` (fixture.cm1fcp, fixture.cm1fhs, facts.json).
void run_python_writer(const std::filesystem::path& dir);

// The oracle fixture encoded as an artifact of `kind`, file bytes in one string.
std::string encoded_fixture(ArtifactKind kind);

// The file an encoded artifact becomes, in one string.
struct EncodedForecastArtifact;
std::string file_bytes_of(const EncodedForecastArtifact& encoded);

std::string sha256_of_file(const std::filesystem::path& path);

// One array of a small sealed artifact; its bounds run from 1 to each extent.
struct SmallArray {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::vector<std::uint32_t> words;  // as stored
    std::string meaning = "test field";
    std::string units = "1";
    std::string stagger = "mass";
};

// What a small artifact's contract and clock say besides its arrays.
struct SmallArtifactIdentity {
    std::string profile_id = "small-test";
    double model_time_seconds = 6.0;
};

// Seals the arrays (no scalars or blobs; step 3, a 2 s step) as an artifact of `kind` at
// `path` through the library's publisher, as a model run seals its state. A refusal fails
// the test and gives empty facts.
PublishedForecastArtifact publish_small_artifact(const std::filesystem::path& path, ArtifactKind kind,
                                                 const std::vector<SmallArray>& arrays,
                                                 const SmallArtifactIdentity& identity = {});
