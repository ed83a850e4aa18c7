/*
 * Builds the contracts and frames shared by the forecast tests: a small mixed fixture that the
 * Python writer builds too, a one-array fixture of any size, and a small publisher. Any step that
 * is refused is recorded as a gtest failure. The frames are held as values and given to encoders
 * and publishers through frame_view(), so the values must outlive every view taken of them.
 */
#include "forecast/forecast_test_fixture.h"

#include <gtest/gtest.h>

#include "forecast/artifact_encoder.h"
#include "forecast/artifact_kind.h"
#include "forecast/artifact_publisher.h"
#include "forecast/forecast_clock.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

template <class T>
T value_or_fail(Result<T> result) {
    if (!result) ADD_FAILURE() << result.error();
    return std::move(*result);
}

}  // namespace

FixtureFrame oracle_fixture() {
    // The bounds are pairs of lower and upper limits for each dimension. For u3d, -1..0 gives 2
    // and 0..2 gives 3, which matches shape {2, 3} and six words. For th, 1..4 gives 4, and for
    // qv.a-b_c, 0..0 gives 1. The meaning of u3d carries non-ASCII bytes.
    std::vector<ArraySpec> arrays = {
        value_or_fail(new_array_spec("u3d", "east wind \xc2\xb5", "m s-1", "u", std::vector<std::int32_t>{-1, 0, 0, 2},
                                     std::vector<std::uint64_t>{2, 3})),
        value_or_fail(new_array_spec("th", "potential temperature", "K", "s", std::vector<std::int32_t>{1, 4},
                                     std::vector<std::uint64_t>{4})),
        value_or_fail(new_array_spec("qv.a-b_c", "vapour", "kg kg-1", "s", std::vector<std::int32_t>{0, 0},
                                     std::vector<std::uint64_t>{1})),
    };
    // There is one scalar of each of the four types, given out of name order.
    std::vector<SchedulerScalarSpec> scalars = {
        value_or_fail(new_scheduler_scalar_spec("nstep", SchedulerScalarType::u64)),
        value_or_fail(new_scheduler_scalar_spec("offset", SchedulerScalarType::i64)),
        value_or_fail(new_scheduler_scalar_spec("dtl", SchedulerScalarType::f64_bits)),
        value_or_fail(new_scheduler_scalar_spec("restarted", SchedulerScalarType::boolean)),
    };
    // Zeta's schema contains an upper-case letter, which the schema-case test relies on. The
    // "empty" blob has a maximum of 0 bytes and is given no bytes.
    std::vector<ComponentBlobSpec> blobs = {
        value_or_fail(new_component_blob_spec("zeta", "kz3.Example/v1", 64)),
        value_or_fail(new_component_blob_spec("empty", "kz3.empty/v1", 0)),
    };
    FixtureFrame fixture;
    fixture.contract = value_or_fail(new_forecast_contract("fixture/Profile-1.0", sha256_hex("config"),
                                                           sha256_hex("execution"), arrays, scalars, blobs));
    // The word counts match each shape: 6, 4 and 1.
    fixture.frame.arrays = {
        {"u3d", {0x3F800000, 0x80000000, 0x7FC00001, 0xFF800000, 0x00000001, 0xC0490FDB}},
        {"th", {0x43960000, 0x43961000, 0x7FA00000, 0x00000000}},
        {"qv.a-b_c", {0xFFFFFFFF}},
    };
    fixture.frame.scheduler_scalars = {
        {"nstep", u64_scalar(UINT64_MAX)},
        {"offset", i64_scalar(-5)},
        {"dtl", f64_bits_scalar(0x3fe0000000000000ULL)},
        {"restarted", bool_scalar(true)},
    };
    fixture.frame.component_blobs = {
        {"zeta", "kz3.Example/v1", std::string("{\"a\":1}\n\0\xff", 10)},
        {"empty", "kz3.empty/v1", ""},
    };
    // The arguments are the step, the model time in seconds and the step length.
    fixture.frame.clock = value_or_fail(check_forecast_clock(42, 2700.0, 1.0));
    return fixture;
}

FixtureFrame sized_fixture(std::uint64_t word_count) {
    // Bounds from 0 to word_count - 1 give one dimension of exactly word_count.
    const ArraySpec array = value_or_fail(new_array_spec(
        "w", "vertical wind", "m s-1", "w", std::vector<std::int32_t>{0, static_cast<std::int32_t>(word_count) - 1},
        std::vector<std::uint64_t>{word_count}));
    const ComponentBlobSpec blob = value_or_fail(new_component_blob_spec("state", "kz3.state/v1", 64));
    FixtureFrame fixture;
    fixture.contract =
        value_or_fail(new_forecast_contract("sized", sha256_hex("c"), sha256_hex("e"), {array}, {}, {blob}));
    ArrayValues carrier{"w", std::vector<std::uint32_t>(word_count)};
    // i % 251 times 0x01010101 repeats the same byte value in all four bytes of a word. The
    // 251-word cycle does not line up with power-of-two sizes.
    for (std::uint64_t i = 0; i < word_count; ++i)
        carrier.words[i] = static_cast<std::uint32_t>(i % 251) * 0x01010101u;
    fixture.frame.arrays.push_back(std::move(carrier));
    // Three bytes is well under the blob's maximum of 64. The contract has no scalars, so the
    // frame has none either.
    fixture.frame.component_blobs.push_back({"state", "kz3.state/v1", "abc"});
    fixture.frame.clock = value_or_fail(check_forecast_clock(7, 0.0, 0.5));
    return fixture;
}

void run_python_writer(const std::filesystem::path& dir) {
    // The writer is given the "write" command, the forecast authority digest and the output
    // directory. If the ASSERT fails, it returns from this helper only.
    const ProgramRun run =
        run_python({FORECAST_ARTIFACT_ORACLE, "write", std::string(forecast_authority_sha256()), dir.string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
}

std::string encoded_fixture(ArtifactKind kind) {
    const FixtureFrame fixture = oracle_fixture();
    const ForecastFrame frame = frame_view(fixture.frame);
    // The file bytes are copied into a string before the fixture, whose words the encoded artifact
    // may view, is destroyed at the end of the function.
    return file_bytes_of(*encode_forecast_artifact_of_kind(fixture.contract, frame, kind));
}

std::string file_bytes_of(const EncodedForecastArtifact& encoded) {
    std::string bytes;
    // The file is the concatenation of the encoder's ranges, in the order they are given.
    for (const std::span<const std::uint8_t> range : artifact_file_ranges(encoded))
        bytes.append(reinterpret_cast<const char*>(range.data()), range.size());
    return bytes;
}

std::string sha256_of_file(const std::filesystem::path& path) { return sha256_hex(read_file_bytes(path)); }

PublishedForecastArtifact publish_small_artifact(const std::filesystem::path& path, ArtifactKind kind,
                                                 const std::vector<SmallArray>& arrays,
                                                 const SmallArtifactIdentity& identity) {
    std::vector<ArraySpec> specs;
    ForecastFrameValues values;
    // Each extent becomes the bounds 1..extent; for example, shape {2, 3} gives {1, 2, 1, 3}.
    for (const SmallArray& a : arrays) {
        std::vector<std::int32_t> bounds;
        for (const std::uint64_t extent : a.shape) {
            bounds.push_back(1);
            bounds.push_back(static_cast<std::int32_t>(extent));
        }
        Result<ArraySpec> spec = new_array_spec(a.name, a.meaning, a.units, a.stagger, bounds, a.shape);
        if (!spec) {
            ADD_FAILURE() << spec.error();
            return {};
        }
        specs.push_back(std::move(*spec));
        values.arrays.push_back({a.name, a.words});
    }
    // The config and execution digests are the hashes of fixed strings, so only the profile id and
    // the arrays vary between small artifacts.
    const Result<ForecastContract> contract =
        new_forecast_contract(identity.profile_id, sha256_hex("config"), sha256_hex("execution"), specs, {}, {});
    if (!contract) {
        ADD_FAILURE() << contract.error();
        return {};
    }
    // Step 3 and a step length of 2.0 are fixed here, while the model time comes from the
    // identity.
    const Result<ForecastClock> clock = check_forecast_clock(3, identity.model_time_seconds, 2.0);
    if (!clock) {
        ADD_FAILURE() << clock.error();
        return {};
    }
    values.clock = *clock;
    Result<PublishedForecastArtifact> published =
        publish_forecast_artifact_of_kind(*contract, frame_view(values), kind, path.string());
    if (!published) {
        ADD_FAILURE() << published.error();
        return {};
    }
    return std::move(*published);
}
