// One history, four roads into lumvex: a GrADS file, NetCDF written by ncgen from the CDL
// in testdata, NetCDF that cdo imported from the GrADS file (both through the real
// decoder in testdata), and a history frame sealed through the library's publisher.
#include <gtest/gtest.h>

#include <bit>

#include "render_driver/render_history.h"
#include "render_driver/sealed_test_fixture.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// th of testdata/history.cdl: word n holds 300 + n/2 - (n mod 7)/8; two records of 4 x 3 x 2.
std::vector<float> history_th() {
    // Two records of 4 x 3 x 2 make 48 words. For example n = 9 gives 300 + 4.5 - 0.125*2 =
    // 304.25.
    std::vector<float> values;
    for (int n = 0; n < 48; ++n)
        values.push_back(300.0f + 0.5f * static_cast<float>(n) - 0.125f * static_cast<float>(n % 7));
    return values;
}

// The model time stamped on the sealed history frame.
constexpr double frame_model_time = 900.0;

struct Road {
    std::string name;
    LumvexOptions options;
};

// The 4 x 3 x 2 grid matches history_th's records, and record 0 is asked for explicitly. Each road
// then changes only what its format needs.
LumvexOptions road_options(std::string input, std::string format) {
    LumvexOptions o;
    o.input = std::move(input);
    o.format = std::move(format);
    o.output = "unused.png";
    o.product = "scalar";
    o.fields = {"th"};
    o.nx = 4;
    o.ny = 3;
    o.nz = 2;
    o.record = 0;
    return o;
}

// Writes the four inputs into `dir` and returns how each is read.
std::vector<Road> write_roads(const fs::path& dir) {
    const std::vector<float> th = history_th();
    // Each float goes into th.bin as its raw 4 bytes in host order, with no header, as a GrADS
    // binary file.
    std::string data;
    for (const float v : th) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        data.append(reinterpret_cast<const char*>(&bits), 4);
    }
    write_file_bytes(dir / "th.bin", data);
    // The control file describes the same 4 x 3 x 2 grid, two time steps and the one variable th
    // on both levels; ^th.bin names the data beside it.
    write_file_bytes(dir / "th.ctl",
                     "dset ^th.bin\nundef -9.99e33\nxdef 4 linear 0 1\nydef 3 linear 0 1\nzdef 2 levels 1 2\n"
                     "tdef 2 linear 00z01jan2000 1hr\nvars 1\nth 2 99 potential temperature\nendvars\n");
    const ProgramRun ncgen = run_program(find_on_path("ncgen"), {"-o", (dir / "ncgen.nc").string(),
                                                                 source_path("renderer/src/history_input/testdata/history.cdl").string()});
    EXPECT_EQ(ncgen.exit_status, 0) << ncgen.err;
    // cdo runs inside dir, so the relative names th.ctl and cdo.nc resolve there.
    const ProgramRun cdo =
        run_program(find_on_path("cdo"), {"-s", "-f", "nc", "import_binary", "th.ctl", "cdo.nc"}, {}, {}, dir);
    EXPECT_EQ(cdo.exit_status, 0) << cdo.err;
    // The frame holds only the first record: 24 values with the shape given slowest first, {2, 3,
    // 4}.
    const SealedFrame frame =
        publish_sealed_frame(dir / "th.cm1fhs", ArtifactKind::history, "test.history/v1",
                             {{"th", {2, 3, 4}, std::vector<float>(th.begin(), th.begin() + 24)}}, frame_model_time);

    const std::string decoder = source_path("renderer/src/history_input/testdata/netcdf_slab_decoder.py").string();
    std::vector<Road> roads = {{"GrADS", road_options((dir / "th.ctl").string(), "grads")},
                               {"ncgen NetCDF", road_options((dir / "ncgen.nc").string(), "netcdf")},
                               {"cdo NetCDF", road_options((dir / "cdo.nc").string(), "netcdf")},
                               {"history frame", road_options(frame.path, "cm1fhs")}};
    // Both NetCDF roads read through the decoder script in testdata.
    roads[1].options.decoder = roads[2].options.decoder = decoder;
    roads[3].options.contract_sha256 = frame.contract_sha256;
    // The frame carries a single record, so no record is requested; the test still expects record
    // 0 to be selected.
    roads[3].options.record.reset();
    return roads;
}

// Every road must give record 0 as the same 24 values, widened from float to double and compared
// exactly.
TEST(HistoryRoads, EveryRoadLoadsTheSameRecord) {
    NIMBREL_REQUIRE_PEER("ncgen");
    NIMBREL_REQUIRE_PEER("cdo");
    NIMBREL_REQUIRE_PEER("python3");
    const TempDir dir;
    const std::vector<float> th = history_th();
    const FieldVolume expected(th.begin(), th.begin() + 24);
    for (Road& road : write_roads(dir.path)) {
        SCOPED_TRACE(road.name);
        const Result<SelectedFields> selected = acquire_selected_fields(road.options);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        EXPECT_EQ(selected->record, 0u);
        ASSERT_EQ(selected->volumes.size(), 1u);
        EXPECT_EQ(selected->volumes[0], expected);
    }
}

// The CDL defines no qv, so the decoder's own refusal must reach the caller inside lumvex's
// wording.
TEST(HistoryRoads, TheRealDecoderRefusesAVariableTheFileLacks) {
    NIMBREL_REQUIRE_PEER("ncgen");
    NIMBREL_REQUIRE_PEER("python3");
    const TempDir dir;
    const ProgramRun ncgen = run_program(find_on_path("ncgen"), {"-o", (dir / "h.nc").string(),
                                                                 source_path("renderer/src/history_input/testdata/history.cdl").string()});
    ASSERT_EQ(ncgen.exit_status, 0) << ncgen.err;
    LumvexOptions o = road_options((dir / "h.nc").string(), "netcdf");
    o.decoder = source_path("renderer/src/history_input/testdata/netcdf_slab_decoder.py").string();
    o.fields = {"qv"};
    const Result<SelectedFields> selected = acquire_selected_fields(o);
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(), "Vorn NetCDF decode of \"qv\" failed: " + (dir / "h.nc").string() + " has no variable 'qv'");
}

}  // namespace
