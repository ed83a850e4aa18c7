#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "forecast/artifact_publisher.h"
#include "forecast/forecast_clock.h"
#include "sha256/sha256.h"

// Small sealed frames for lumvex's tests, built and published through the library, as a
// model run would seal them.

struct SealedCarrier {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::vector<float> values;
};

struct SealedFrame {
    std::string path;
    std::string contract_sha256;
};

inline SealedFrame publish_sealed_frame(const std::filesystem::path& path, ArtifactKind kind, std::string profile_id,
                                        const std::vector<SealedCarrier>& carriers, double model_time) {
    std::vector<ArraySpec> specs;
    ForecastFrameValues values;
    for (const SealedCarrier& c : carriers) {
        Result<ArraySpec> spec = new_array_spec(c.name, c.name + " field", "1", "mass",
                                                *one_based_bounds(c.shape, "test extent does not fit i32"), c.shape);
        EXPECT_TRUE(spec.has_value()) << spec.error();
        specs.push_back(std::move(*spec));
        ArrayValues words{c.name, {}};
        for (const float v : c.values)
            words.words.push_back(std::bit_cast<std::uint32_t>(v));
        values.arrays.push_back(std::move(words));
    }
    const Result<ForecastContract> contract =
        new_forecast_contract(std::move(profile_id), sha256_hex("config"), sha256_hex("execution"), specs, {}, {});
    EXPECT_TRUE(contract.has_value()) << contract.error();
    values.clock = check_forecast_clock(3, model_time, 2.0).value();
    const Result<PublishedForecastArtifact> published =
        publish_forecast_artifact_of_kind(path.string(), *contract, frame_view(values), kind);
    EXPECT_TRUE(published.has_value()) << published.error();
    return {path.string(), forecast_contract_sha256(*contract)};
}

// n floats from `first` on in steps of `step`.
inline std::vector<float> float_ramp(std::size_t n, float first, float step) {
    std::vector<float> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(first + step * static_cast<float>(i));
    return values;
}
