/*
 * Tests the pelmor crop from its pieces up: the temporary's name, the index parser,
 * float64-to-float32 conversion checked against a Python struct oracle, window reads of several
 * shapes, the range and first-bad-value report, and publishing. Inputs are written as native
 * float64 bytes and outputs read back as native 32-bit words, so these checks match the
 * little-endian file formats only on a little-endian host. Each case works in its own TempDir and
 * calls crop_window in this process, so its temporary carries this process's pid.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

#include "window_crop/pelmor_crop.h"
#include "test_support/test_support.h"

namespace {

std::string f64_bytes(const std::vector<double>& values) {
    std::string bytes(values.size() * 8, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<std::uint32_t> f32_words(const std::string& bytes) {
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

CropRequest whole_request(const TempDir& dir, std::uint64_t nx, std::uint64_t ny) {
    // Covers the whole grid with both ends inclusive: nx = 2, ny = 1 gives i from 0 to 1 and j
    // from 0 to 0.
    return CropRequest{(dir / "in.f64le").string(), (dir / "out.f32le").string(), nx, ny, 0, nx - 1, 0, ny - 1};
}

TEST(TemporaryOutputName, ReplacesOrAddsTheExtension) {
    // Only the last extension is swapped, so b.tar.gz keeps .tar. A leading dot is not an
    // extension, so .hidden gets one added. A trailing slash is dropped before the last component
    // is found.
    const struct {
        std::string_view output, temporary;
    } cases[] = {
        {"out.f32le", "out.f32le.partial-4242"},       {"out", "out.f32le.partial-4242"},
        {"dir.d/out", "dir.d/out.f32le.partial-4242"}, {"a/b.tar.gz", "a/b.tar.f32le.partial-4242"},
        {".hidden", ".hidden.f32le.partial-4242"},     {"a/out/", "a/out.f32le.partial-4242"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(temporary_output_name(c.output, 4242), c.temporary);
    }
}

TEST(ParseIndexArg, AcceptsOnlyAPlusAndDigits) {
    EXPECT_EQ(parse_index_arg("+3", "NX").value(), 3u);
    EXPECT_EQ(parse_index_arg("18446744073709551615", "NX").value(), UINT64_MAX);
    // Every refusal carries the same text, naming the argument passed in; one past the largest
    // uint64 is refused like the malformed words.
    for (const std::string_view bad : {"", "+", "-", "-1", "1.5", "0x10", " 1", "++1", "18446744073709551616"}) {
        SCOPED_TRACE(bad);
        const Result<std::uint64_t> parsed = parse_index_arg(bad, "J_START");
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "J_START must be a non-negative integer");
    }
}

// python3's struct decides each conversion, the overflow boundary included: the largest
// float32 plus just under half an ulp is accepted, half an ulp or more is refused.
TEST(CropWindow, ConvertsLikePythonStructAtEveryBoundary) {
    NIMBREL_REQUIRE_PYTHON();
    const double max_f32 = std::numeric_limits<float>::max();
    // FLT_MAX is 2^128 - 2^104 and its ulp is 2^104, so FLT_MAX plus half an ulp is 2^128 - 2^103,
    // the tie that rounds away from FLT_MAX.
    const double overflow_at = 3.4028235677973366e38;
    // Past the overflow edge, the list probes the float32 subnormal floor (2^-149, half of it, and
    // just above half) and round-half-even ties at 1 + 2^-24, the same plus 2^-52, and 1 +
    // 3·2^-24. The oracle, not this list, says how each one ends.
    std::vector<double> values = {max_f32,
                                  std::nextafter(max_f32, INFINITY),
                                  std::nextafter(overflow_at, 0.0),
                                  overflow_at,
                                  -overflow_at,
                                  -std::nextafter(overflow_at, 0.0),
                                  1e39,
                                  1e-46,
                                  0x1p-149,
                                  0x1p-150,
                                  0x1.0000000000001p-150,
                                  0.1,
                                  -0.0,
                                  1.0 + 0x1p-24,
                                  1.0 + 0x1p-24 + 0x1p-52,
                                  1.0 + 3 * 0x1p-24,
                                  INFINITY,
                                  NAN};
    std::mt19937_64 random(251);
    for (int i = 0; i < 2000; ++i) {
        const double v = std::bit_cast<double>(random());
        // Random bit patterns are kept only when finite and between 1e-38 and 1e38 in magnitude,
        // so none of them can overflow float32.
        if (std::isfinite(v) && std::fabs(v) < 1e38 && std::fabs(v) > 1e-38) values.push_back(v);
    }
    std::string request;
    for (const double v : values) {
        std::ostringstream hex;
        // Each value goes to the oracle as its 64-bit pattern in hex, one per line. The oracle
        // answers one line per value: refuse, or the float32 pattern in hex.
        hex << std::hex << std::bit_cast<std::uint64_t>(v) << "\n";
        request += hex.str();
    }
    const std::filesystem::path oracle = std::filesystem::path(__FILE__).parent_path() / "pelmor_oracle.py";
    const ProgramRun run = run_python({oracle.string()}, request);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::istringstream expected(run.out);
    for (const double v : values) {
        std::string want;
        ASSERT_TRUE(std::getline(expected, want));
        SCOPED_TRACE(want);
        const TempDir dir;
        // Each value is cropped alone as a 1 x 1 grid in a fresh directory, so a refusal always
        // names i=0, j=0.
        write_file_bytes(dir / "in.f64le", f64_bytes({v}));
        const Result<std::string> line = crop_window(whole_request(dir, 1, 1));
        if (want == "refuse") {
            ASSERT_FALSE(line.has_value());
            EXPECT_EQ(line.error(), "non-finite or FP32-overflowing value at i=0, j=0");
            std::size_t entries = 0;  // the input alone: no output, no temporary
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path))
                ++entries;
            EXPECT_EQ(entries, 1u);
            continue;
        }
        ASSERT_TRUE(line.has_value()) << line.error();
        std::ostringstream got;
        got << std::hex;
        // Width and fill pad only the next insertion, giving eight hex digits such as 00000001 to
        // match the oracle's lines.
        got.width(8);
        got.fill('0');
        got << f32_words(read_file_bytes(dir / "out.f32le")).at(0);
        EXPECT_EQ(got.str(), want);
    }
}

// Rows are read in batches for wide windows and in pieces for long narrow ones; both
// must give the window exactly, in row order.
TEST(CropWindow, ReadsOnlyTheWindowRowsInEveryReadShape) {
    // Cases are the whole 3 x 2 grid, an interior window, a two-column full-height strip, the
    // single last cell of a 5 x 4 grid, and 599999 values of the second row of a 600000-wide grid.
    const struct {
        std::uint64_t nx, ny, i_start, i_end, j_start, j_end;
    } cases[] = {
        {3, 2, 0, 2, 0, 1}, {7, 9, 1, 5, 2, 8}, {9, 9, 2, 3, 0, 8}, {5, 4, 4, 4, 3, 3}, {600000, 2, 1, 599999, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nx);
        const TempDir dir;
        std::vector<double> values(c.nx * c.ny);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<double>(k) + 0.25;
        write_file_bytes(dir / "in.f64le", f64_bytes(values));
        const CropRequest request{(dir / "in.f64le").string(),
                                  (dir / "out.f32le").string(),
                                  c.nx,
                                  c.ny,
                                  c.i_start,
                                  c.i_end,
                                  c.j_start,
                                  c.j_end};
        ASSERT_TRUE(crop_window(request).has_value());
        const std::vector<std::uint32_t> words = f32_words(read_file_bytes(dir / "out.f32le"));
        std::vector<std::uint32_t> expected;
        for (std::uint64_t j = c.j_start; j <= c.j_end; ++j) {
            for (std::uint64_t i = c.i_start; i <= c.i_end; ++i) {
                // Expected words take j outer and i inner, element j * nx + i, each converted by a
                // plain float cast.
                expected.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(values[j * c.nx + i])));
            }
        }
        EXPECT_EQ(words, expected);
    }
}

TEST(CropWindow, ReportsRangeAndTheFirstBadValueInRowOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values sit at j * 3 + i. A window of -0 then 0 reports [-0,-0], and 0 then -0 reports [0,0]:
    // the zeros compare equal, so the first one seen stays as both ends. A NaN outside the window
    // is never looked at. With NaN at i=1, j=1 and an overflow after it, the NaN is named. With
    // infinity at i=2, j=0 and NaN at i=0, j=1, row order names the infinity even though its i is
    // larger.
    const struct {
        std::vector<double> values;  // 3 x 2
        std::uint64_t i_start, i_end, j_start, j_end;
        std::string_view outcome;
    } cases[] = {
        {{-0.0, 0.0, nan, 1, 2, 3}, 0, 1, 0, 0, "range=[-0,-0]"},
        {{0.0, -0.0, nan, 1, 2, 3}, 0, 1, 0, 0, "range=[0,0]"},
        {{nan, 1.5, -2.5, 7, 1e-7, 3}, 1, 2, 0, 1, "range=[-2.5,3]"},
        {{0, 1, 2, 3, nan, 1e39}, 0, 2, 0, 1, "non-finite or FP32-overflowing value at i=1, j=1"},
        {{0, 1, INFINITY, nan, 4, 5}, 0, 2, 0, 1, "non-finite or FP32-overflowing value at i=2, j=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        const TempDir dir;
        write_file_bytes(dir / "in.f64le", f64_bytes(c.values));
        const CropRequest request{
            (dir / "in.f64le").string(), (dir / "out.f32le").string(), 3, 2, c.i_start, c.i_end, c.j_start, c.j_end};
        const Result<std::string> line = crop_window(request);
        // A refusal's message is searched just like the PASS line, so each row needs only its
        // fragment.
        const std::string text = line ? *line : line.error();
        EXPECT_NE(text.find(c.outcome), std::string::npos) << text;
    }
}

// A file already at the temporary's name belongs to someone else: the run fails to
// create its temporary and leaves that file alone.
TEST(CropWindow, NeverRemovesATemporaryItDidNotCreate) {
    const TempDir dir;
    write_file_bytes(dir / "in.f64le", f64_bytes({1, 2}));
    // The temporary crop_window will try to create carries getpid(), so this file sits exactly at
    // that name.
    const std::string temporary = temporary_output_name((dir / "out.f32le").string(), ::getpid());
    write_file_bytes(temporary, "someone else's");
    const Result<std::string> line = crop_window(whole_request(dir, 2, 1));
    ASSERT_FALSE(line.has_value());
    // O_EXCL makes the create fail because the file exists; the stranger's bytes stay and nothing
    // is published.
    EXPECT_EQ(line.error(), "create " + temporary + ": File exists (os error 17)");
    EXPECT_EQ(read_file_bytes(temporary), "someone else's");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.f32le"));
}

TEST(CropWindow, PublishesIntoNewParentsAndLeavesNoTemporary) {
    const TempDir dir;
    write_file_bytes(dir / "in.f64le", f64_bytes({1, 2}));
    CropRequest request = whole_request(dir, 2, 1);
    // Neither a nor b exists yet, and the crop must still publish there.
    request.output = (dir / "a" / "b" / "out").string();
    const Result<std::string> line = crop_window(request);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "PASS nimbrel-pelmor/v1 shape=2x1 range=[1,2] output=" + request.output);
    EXPECT_EQ(read_file_bytes(request.output).size(), 8u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "a" / "b"))
        ++entries;
    // The output is the directory's only entry, so the temporary was removed after the link.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
