/*
 * Tests the forecast artifact encoder and its hashing plan. The encoder's bytes are checked
 * against an independent Python writer, and the two kinds are compared with each other. Threaded
 * and sequential hashing are run on both sides of the 8 MiB threshold. The tests also cover the
 * worker count and the longest-first assignment, empty blobs at the end of a large payload, the
 * exact header size limit and the refusal of bad clocks.
 */
#include "forecast/artifact_encoder.h"

#include <gtest/gtest.h>

#include "forecast/artifact_encoder_internal.h"
#include "forecast/artifact_publisher.h"
#include "forecast/artifact_reader.h"
#include "forecast/forecast_test_fixture.h"
#include "json/json.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// The Python writer produces one file per kind from the same fixture. Each encoding must then
// match that file byte for byte, and so must its file digest and artifact_nbytes.
TEST(EncodeForecastArtifact, MatchesTheIndependentPythonWriterForBothKinds) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    run_python_writer(dir.path);
    const FixtureFrame fixture = oracle_fixture();
    for (const auto& [kind, file] :
         {std::pair{ArtifactKind::checkpoint, "fixture.cm1fcp"}, std::pair{ArtifactKind::history, "fixture.cm1fhs"}}) {
        SCOPED_TRACE(file);
        const Result<EncodedForecastArtifact> encoded =
            encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), kind);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        const std::string expected = read_file_bytes(dir / file);
        EXPECT_EQ(file_bytes_of(*encoded), expected);
        EXPECT_EQ(hash_artifact_timed(*encoded), sha256_hex(expected));
        EXPECT_EQ(encoded->facts.artifact_nbytes, expected.size());
    }
}

// After removing the three header texts a kind fixes, both headers must serialize to the same
// canonical string. The payload digest must also agree, so only those texts and the magic depend
// on the kind.
TEST(EncodeForecastArtifact, KindsDifferOnlyInMagicAndKindTexts) {
    const FixtureFrame fixture = oracle_fixture();
    const auto checkpoint =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
    const auto history =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::history);
    ASSERT_TRUE(checkpoint && history);
    JsonValue a = *parse_canonical_json(checkpoint->header_json);
    JsonValue b = *parse_canonical_json(history->header_json);
    for (JsonValue* header : {&a, &b}) {
        std::erase_if(header->members, [](const JsonMember& m) {
            return m.key == "schema" || m.key == "capability" || m.key == "claim_limit";
        });
    }
    EXPECT_EQ(json_to_canonical_string(a), json_to_canonical_string(b));
    EXPECT_EQ(checkpoint->facts.payload_sha256, history->facts.payload_sha256);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(checkpoint->prefix.data()), 8), std::string("CM1FCP1\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(history->prefix.data()), 8), std::string("CM1FHS1\0", 8));
}

TEST(EncodeForecastArtifact, ThreadedAndSequentialHashingAgreeAroundTheThreshold) {
    // 8 MiB - 1 and 8 MiB of payload: the array carries whole words, the blob the rest.
    for (const std::uint64_t payload_nbytes : {threaded_hashing_min_nbytes - 1, threaded_hashing_min_nbytes}) {
        SCOPED_TRACE(payload_nbytes);
        // For 8388607 bytes, (8388607 - 3) / 4 = 2097151 words give an 8388604-byte array and a
        // 3-byte blob. For 8388608 the remainder is 1, so the blob grows to 4 bytes and the array
        // stays the same.
        FixtureFrame fixture = sized_fixture((payload_nbytes - 3) / 4);
        fixture.frame.component_blobs[0].bytes = std::string(3 + (payload_nbytes - 3) % 4, 'x');
        const auto encoded =
            encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        ASSERT_EQ(encoded->facts.payload_nbytes, payload_nbytes);
        // The payload starts after the 16-byte prefix and the header text.
        const std::string payload = file_bytes_of(*encoded).substr(16 + encoded->header_nbytes);
        const std::uint64_t array_nbytes = payload_nbytes - 3 - (payload_nbytes - 3) % 4;
        // Unknown, 1 and 64 CPUs give 1, 1 and 2 range workers for these two pieces. Below the
        // threshold all three fall back to sequential hashing, yet every digest must still be
        // identical.
        for (const std::optional<std::uint64_t> p :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}, std::optional<std::uint64_t>{64}}) {
            const PayloadDigests threaded = hash_payload_and_ranges(encoded->payload_pieces, p);
            EXPECT_EQ(threaded.payload_sha256, encoded->facts.payload_sha256);
            EXPECT_EQ(threaded.range_sha256s[0], sha256_hex(payload.substr(0, array_nbytes)));
            EXPECT_EQ(threaded.range_sha256s[1], sha256_hex(payload.substr(array_nbytes)));
        }
    }
}

TEST(RangeWorkerCount, FollowsTheProcessorsAndTheRanges) {
    struct Case {
        std::optional<std::uint64_t> parallelism;
        std::size_t ranges, workers;
    };
    // Examples: 3 CPUs give max(3, 2) = 3, minus 1, so 2 workers. 0 CPUs are raised to 2 and give
    // 1 worker. 64 CPUs are capped at 8 and give 7 workers, but only 3 when there are 3 ranges.
    // With no ranges there are no workers.
    const Case cases[] = {{1, 10, 1},  {2, 10, 1}, {3, 10, 2}, {7, 10, 6}, {8, 10, 7}, {64, 10, 7},
                          {{}, 10, 1}, {16, 3, 3}, {64, 3, 3}, {0, 10, 1}, {8, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(range_worker_count(c.parallelism, c.ranges), c.workers)
            << (c.parallelism ? std::to_string(*c.parallelism) : "unknown") << " cpus, " << c.ranges << " ranges";
    }
}

TEST(AssignRangesToWorkers, LongestFirstToTheLeastLoaded) {
    struct Case {
        std::vector<std::uint64_t> lengths;
        std::size_t workers;
        std::vector<std::vector<std::size_t>> expected;
    };
    constexpr std::uint64_t mib = 1 << 20;
    // First case: the order is 1, 2, 0, 3. Index 1 goes to w0 and index 2 to w1, both at 9. Index
    // 0 ties and goes to w0, which reaches 14. Index 3 goes to w1, which reaches 10. In the last
    // case both empty ranges land on w1: after each one its load is still 0 and ties with w2, and
    // the lower index wins.
    const Case cases[] = {
        {{5, 9, 9, 1}, 2, {{1, 0}, {2, 3}}},
        {{4 * mib, 4 * mib, 1 * mib, 3 * mib, 2 * mib}, 2, {{0, 3}, {1, 4, 2}}},
        {{8 * mib, 0, 0}, 3, {{0}, {1, 2}, {}}},
    };
    for (const Case& c : cases) {
        std::vector<PayloadRange> ranges;
        std::uint64_t at = 0;
        for (const std::uint64_t length : c.lengths) {
            ranges.push_back({at, at + length});
            at += length;
        }
        const std::vector<RangeWorkerAssignment> plan = assign_ranges_to_workers(ranges, c.workers);
        ASSERT_EQ(plan.size(), c.expected.size());
        for (std::size_t w = 0; w < plan.size(); ++w)
            EXPECT_EQ(plan[w].range_indexes, c.expected[w]) << "worker " << w;
    }
}

// The array alone is exactly 8 MiB, so the payload takes the worker path with three pieces, two of
// them empty. Both empty blobs must report the digest of empty input and the offset just past the
// array.
TEST(EncodeForecastArtifact, ThreeRangeWorkersForAnArrayAndTwoEmptyBlobs) {
    FixtureFrame fixture = sized_fixture(threaded_hashing_min_nbytes / 4);
    const auto blob = *new_component_blob_spec("alpha", "kz3.a/v1", 0);
    fixture.contract = *new_forecast_contract("sized", sha256_hex("c"), sha256_hex("e"), fixture.contract.array_specs,
                                              {}, {blob, *new_component_blob_spec("state", "kz3.state/v1", 64)});
    fixture.frame.component_blobs = {{"alpha", "kz3.a/v1", ""}, {"state", "kz3.state/v1", ""}};
    const auto encoded =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    const JsonValue header = *parse_canonical_json(encoded->header_json);
    const JsonValue& blobs = **json_require_key(header, "component_blobs");
    ASSERT_EQ(blobs.elements.size(), 2u);
    for (const JsonValue& entry : blobs.elements) {
        EXPECT_EQ(*require_string_field(entry, "sha256", "blob"), sha256_hex(""));
        EXPECT_EQ(*require_u64_field(entry, "offset", "blob"), threaded_hashing_min_nbytes);
    }
}

// 3000 one-word arrays whose meanings hold `extra` bytes between them, so the header
// length can be set to the byte. The encoded artifact borrows the words of `frame`.
Result<EncodedForecastArtifact> encode_with_meaning_bytes(std::uint64_t extra, ForecastFrameValues& frame) {
    std::vector<ArraySpec> specs;
    for (int i = 0; i < 3000; ++i) {
        // For example, extra = 300 gives a first meaning of 256 bytes and a second of 46, leaving
        // 1 byte for each later meaning. Names of fixed width keep every other part of the header
        // the same size.
        const std::uint64_t length = 1 + std::min<std::uint64_t>(extra, 255);
        extra -= length - 1;
        const std::string name = "a" + std::to_string(100000 + i);
        specs.push_back(*new_array_spec(name, std::string(length, 'm'), "1", "s", std::vector<std::int32_t>{0, 0},
                                        std::vector<std::uint64_t>{1}));
        frame.arrays.push_back({name, {0x3f800000}});
    }
    frame.clock = *check_forecast_clock(0, 0.0, 1.0);
    const ForecastContract contract = *new_forecast_contract("p", sha256_hex("c"), sha256_hex("e"), specs, {}, {});
    return encode_forecast_artifact_of_kind(contract, frame_view(frame), ArtifactKind::checkpoint);
}

// The slack measured on a base header is spread over the meanings, which lands the header exactly
// on forecast_header_max_nbytes. That header must also read back, while one byte more is refused
// with the exact message.
TEST(EncodeForecastArtifact, AcceptsAHeaderOfExactlyTheLimitAndRefusesOneByteMore) {
    ForecastFrameValues base_frame, at_limit_frame, past_limit_frame;
    const Result<EncodedForecastArtifact> base = encode_with_meaning_bytes(0, base_frame);
    ASSERT_TRUE(base.has_value()) << base.error();
    ASSERT_LT(base->header_nbytes, forecast_header_max_nbytes);
    const std::uint64_t slack = forecast_header_max_nbytes - base->header_nbytes;
    const Result<EncodedForecastArtifact> at_limit = encode_with_meaning_bytes(slack, at_limit_frame);
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ(at_limit->header_nbytes, forecast_header_max_nbytes);
    const TempDir dir;
    write_file_bytes(dir / "limit.cm1fcp", file_bytes_of(*at_limit));
    const Result<ForecastArtifact> read_back =
        read_forecast_artifact((dir / "limit.cm1fcp").string(), at_limit->facts.contract_sha256);
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
    EXPECT_EQ(read_back->facts.header_sha256, at_limit->facts.header_sha256);
    const Result<EncodedForecastArtifact> past_limit = encode_with_meaning_bytes(slack + 1, past_limit_frame);
    ASSERT_FALSE(past_limit.has_value());
    EXPECT_EQ(past_limit.error(), "forecast header has 1048577 bytes; maximum is 1048576");
}

TEST(EncodeForecastArtifact, RefusesAClockNoReaderAccepts) {
    FixtureFrame fixture = oracle_fixture();
    fixture.frame.clock.dt_f64_bits = 0;
    const auto bad_dt =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::history);
    ASSERT_FALSE(bad_dt.has_value());
    EXPECT_EQ(bad_dt.error(), "forecast dt must be finite and positive; got 0.0");
    // The dt bits are still zero here. The expected message is therefore the model-time one, so
    // the clock check reports the model time before dt.
    fixture.frame.clock.model_time_f64_bits = 0xbff0000000000000ULL;
    const auto bad_time =
        encode_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), ArtifactKind::checkpoint);
    ASSERT_FALSE(bad_time.has_value());
    EXPECT_EQ(bad_time.error(), "forecast model time must be finite and nonnegative; got -1.0");
}

}  // namespace
