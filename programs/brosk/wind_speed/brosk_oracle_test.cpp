/*
 * Compares brosk against an independent Python float32 oracle on random staggered wind fields. For
 * each case the test publishes a checkpoint, writes the raw u and v arrays for the oracle, and
 * runs both programs. It then checks brosk's exit status, its one-line report of the maxima, and
 * the volume's bytes, or the refusal when the oracle finds a non-finite speed. Along the way it
 * counts points where a fused multiply-add or binary64 arithmetic would have given another float.
 * The final checks need both counts above zero, which shows the fields are able to expose either
 * kind of arithmetic.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "wind_speed/brosk_test_checkpoint.h"
#include "test_support/byte_mutation.h"
#include "test_support/test_support.h"

namespace {

// Mostly full-mantissa values between 2^-8 and 2^9, where rounding each step apart from a
// fused multiply-add or a binary64 pass shows in the last bits; a few zeros, subnormals and
// values near 2^60, whose squares stay finite.
float random_wind_value(MutationRng& rng) {
    // Separate bit ranges of one draw choose the sign, the mantissa, the kind of value and the
    // exponent.
    const std::uint64_t r = rng.next();
    const std::uint32_t sign = (r >> 4) & 1 ? 0x80000000u : 0u;
    const auto mantissa = static_cast<std::uint32_t>((r >> 8) & 0x7fffff);
    // Of the 16 choices, one gives a signed zero, one a subnormal (or a zero when the mantissa is
    // zero), one a large value, and the other 13 the middle range.
    const std::uint64_t pick = r % 16;
    // Exponent fields 119 to 135 span 2^-8 up to just under 2^9.
    std::uint32_t exponent = 119 + static_cast<std::uint32_t>((r >> 40) % 17);
    if (pick == 0) return std::bit_cast<float>(sign);
    if (pick == 1) exponent = 0;
    // Fields 182 to 187 span 2^55 up to just under 2^61; squares stay below 2^122, within
    // float32's finite range.
    if (pick == 2) exponent = 127 + 55 + static_cast<std::uint32_t>((r >> 40) % 6);
    return std::bit_cast<float>(sign | (exponent << 23) | mantissa);
}

// Each seed gives a reproducible field, so a failing case can be rerun with the same values.
WindField random_field(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::uint64_t seed) {
    MutationRng rng{seed};
    WindField f{.nx = nx, .ny = ny, .nz = nz, .u = {}, .v = {}};
    // u is staggered along x with nx+1 faces per row, and v along y with ny+1 rows per level; the
    // indexing in count_other_arithmetic relies on these shapes.
    f.u.resize(nz * ny * (nx + 1));
    f.v.resize(nz * (ny + 1) * nx);
    for (float& x : f.u) x = random_wind_value(rng);
    for (float& x : f.v) x = random_wind_value(rng);
    return f;
}

struct OracleCase {
    std::string name;
    WindField field;
};

// How the speed would come out of a fused multiply-add (either order) or of binary64
// arithmetic rounded once at the end; the oracle's fields must tell each apart from the
// rounded binary32 steps.
struct OtherArithmetic {
    std::size_t fused_differs = 0, binary64_differs = 0;
};
// Rebuilds each mass point from the oracle's own output and tests only the alternative arithmetics
// against it, so expected must hold nz*ny*nx floats in (k, j, i) order.
void count_other_arithmetic(const WindField& f, const std::vector<float>& expected, OtherArithmetic& counts) {
    for (std::uint64_t k = 0; k < f.nz; ++k)
        for (std::uint64_t j = 0; j < f.ny; ++j)
            for (std::uint64_t i = 0; i < f.nx; ++i) {
                // The two u faces on either side of point i in its row.
                const float u0 = f.u[(k * f.ny + j) * (f.nx + 1) + i], u1 = f.u[(k * f.ny + j) * (f.nx + 1) + i + 1];
                // The two v faces below and above row j in the same level.
                const float v0 = f.v[(k * (f.ny + 1) + j) * f.nx + i], v1 = f.v[(k * (f.ny + 1) + j + 1) * f.nx + i];
                // The averages are rounded to float32 before squaring; this is the arithmetic the
                // oracle's bytes stand for.
                const float um = (u0 + u1) * 0.5f, vm = (v0 + v1) * 0.5f;
                const float want = expected[(k * f.ny + j) * f.nx + i];
                const float fused_a = std::sqrt(std::fmaf(um, um, vm * vm));
                const float fused_b = std::sqrt(std::fmaf(vm, vm, um * um));
                const double um64 = (double{u0} + double{u1}) * 0.5, vm64 = (double{v0} + double{v1}) * 0.5;
                const auto wide = static_cast<float>(std::sqrt(um64 * um64 + vm64 * vm64));
                // A point counts when either order of the fused form gives a different float.
                if (fused_a != want || fused_b != want) ++counts.fused_differs;
                if (wide != want) ++counts.binary64_differs;
            }
}

std::vector<float> floats_of(const std::string& bytes) {
    // Only whole four-byte groups are copied; a trailing remainder would be dropped.
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

TEST(BroskOracle, VolumeMaximaAndSpellingMatchAnIndependentFloat32Oracle) {
    NIMBREL_REQUIRE_PYTHON();
    std::vector<OracleCase> cases = {
        {"one-point", random_field(1, 1, 1, 1)},
        {"square", random_field(7, 5, 3, 2)},
        {"wide", random_field(33, 2, 2, 3)},
        {"tall", random_field(4, 9, 6, 4)},
    };
    // With nx 5 and ny 4, a u row holds 6 faces, so index (2*4+1)*6+3 and the one after it are the
    // two faces of point i 3, j 1, k 2. Their float32 sum, about 6e38, overflows, so that speed is
    // not finite.
    WindField overflow = random_field(5, 4, 3, 5);
    overflow.u[(2 * 4 + 1) * 6 + 3] = overflow.u[(2 * 4 + 1) * 6 + 4] = 3e38f;
    cases.push_back({"overflow", overflow});
    WindField not_a_number = random_field(5, 4, 3, 6);
    // With ny+1 = 5 rows of nx 5, this is the v face at row 3, column 2, level 1, which is shared
    // by the points at j 2 and j 3.
    not_a_number.v[(1 * 5 + 3) * 5 + 2] = std::nanf("");
    cases.push_back({"nan", not_a_number});

    const TempDir dir;
    OtherArithmetic other;
    for (const OracleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindField& f = c.field;
        // Each case gets its own folder, so its checkpoint, arrays and outputs cannot meet those
        // of another case.
        const std::filesystem::path folder = dir / c.name;
        std::filesystem::create_directory(folder);
        const std::string sha = publish_test_artifact(folder / "cp.cm1fcp", wind_arrays(f));
        write_file_bytes(folder / "u.f32le", f32_le_bytes(f.u));
        write_file_bytes(folder / "v.f32le", f32_le_bytes(f.v));
        const std::string nx = std::to_string(f.nx), ny = std::to_string(f.ny), nz = std::to_string(f.nz);
        const ProgramRun oracle =
            run_python({source_path("programs/brosk/wind_speed/brosk_oracle.py").string(), nx, ny, nz,
                        (folder / "u.f32le").string(), (folder / "v.f32le").string(), (folder / "o.bin").string()});
        // A status of 77 from the oracle is treated as a skip, and as a failure when peers are
        // required.
        if (oracle.exit_status == 77) {
            if (peers_required()) FAIL() << oracle.out;
            GTEST_SKIP() << oracle.out;
        }
        ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
        const ProgramRun run = run_program(
            program_path("brosk"), {"--input", (folder / "cp.cm1fcp").string(), "--contract-sha256", sha, "--u-name",
                                    "u3d", "--v-name", "v3d", "--nx", nx, "--ny", ny, "--nz", nz, "--output-bin",
                                    (folder / "w.bin").string(), "--output-ctl", (folder / "w.ctl").string()});
        if (oracle.out.starts_with("not finite at ")) {
            // Keeps what follows the 14-character "not finite at " prefix, leaving out the final
            // character.
            const std::string point = oracle.out.substr(14, oracle.out.size() - 15);
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.err, "mass-point wind speed at " + point +
                                   " is not finite; rendering it would paint a non-physical plane as if it were model "
                                   "output\n");
            // No volume file may be left behind by a refused run.
            EXPECT_FALSE(std::filesystem::exists(folder / "w.bin"));
            continue;
        }
        const std::size_t blank = oracle.out.find(' ');
        const std::string volume_max = oracle.out.substr(0, blank);
        // The second field runs from after the blank up to, but not including, the final
        // character.
        const std::string level_0_max = oracle.out.substr(blank + 1, oracle.out.size() - blank - 2);
        const std::string expected = read_file_bytes(folder / "o.bin");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The byte count is the oracle's own volume size, so a shape mismatch shows up in the
        // report as well as in the bytes.
        EXPECT_EQ(run.out, "wrote " + std::to_string(expected.size()) + " bytes to " + (folder / "w.bin").string() +
                               " (variable wspd, shape [" + nz + ", " + ny + ", " + nx + "], volume maximum " +
                               volume_max + " m s-1, level-0 maximum " + level_0_max + " m s-1)\n");
        EXPECT_EQ(read_file_bytes(folder / "w.bin"), expected);
        count_other_arithmetic(f, floats_of(expected), other);
    }
    // Both counts are summed over every finite case, so one distinguishing point anywhere is
    // enough to pass.
    EXPECT_GT(other.fused_differs, 0u);
    EXPECT_GT(other.binary64_differs, 0u);
}

}  // namespace
