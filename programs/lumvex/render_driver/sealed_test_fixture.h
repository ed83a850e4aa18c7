#pragma once

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "forecast/forecast_test_fixture.h"

// Small sealed frames for lumvex's tests, published through the library as a model run
// would seal them.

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
    std::vector<SmallArray> arrays;
    for (const SealedCarrier& c : carriers) {
        SmallArray array{c.name, c.shape, {}, c.name + " field", "1", "mass"};
        for (const float v : c.values)
            array.words.push_back(std::bit_cast<std::uint32_t>(v));
        arrays.push_back(std::move(array));
    }
    const PublishedForecastArtifact published =
        publish_small_artifact(path, kind, arrays, {std::move(profile_id), model_time});
    return {path.string(), published.contract_sha256};
}

// n floats from `first` on in steps of `step`.
inline std::vector<float> float_ramp(std::size_t n, float first, float step) {
    std::vector<float> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(first + step * static_cast<float>(i));
    return values;
}
