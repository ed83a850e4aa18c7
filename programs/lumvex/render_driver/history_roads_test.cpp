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
    std::vector<float> values;
    for (int n = 0; n < 48; ++n)
        values.push_back(300.0f + 0.5f * static_cast<float>(n) - 0.125f * static_cast<float>(n % 7));
    return values;
}

constexpr double frame_model_time = 900.0;

struct Road {
    std::string name;
    LumvexOptions options;
};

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
    std::string data;
    for (const float v : th) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        data.append(reinterpret_cast<const char*>(&bits), 4);
    }
    write_file_bytes(dir / "th.bin", data);
    write_file_bytes(dir / "th.ctl",
                     "dset ^th.bin\nundef -9.99e33\nxdef 4 linear 0 1\nydef 3 linear 0 1\nzdef 2 levels 1 2\n"
                     "tdef 2 linear 00z01jan2000 1hr\nvars 1\nth 2 99 potential temperature\nendvars\n");
    const ProgramRun ncgen = run_program(find_on_path("ncgen"), {"-o", (dir / "ncgen.nc").string(),
                                                                 source_path("programs/lumvex/history_input/testdata/history.cdl").string()});
    EXPECT_EQ(ncgen.exit_status, 0) << ncgen.err;
    const ProgramRun cdo =
        run_program(find_on_path("cdo"), {"-s", "-f", "nc", "import_binary", "th.ctl", "cdo.nc"}, {}, {}, dir);
    EXPECT_EQ(cdo.exit_status, 0) << cdo.err;
    const SealedFrame frame =
        publish_sealed_frame(dir / "th.cm1fhs", ArtifactKind::history, "test.history/v1",
                             {{"th", {2, 3, 4}, std::vector<float>(th.begin(), th.begin() + 24)}}, frame_model_time);

    const std::string decoder = source_path("programs/lumvex/history_input/testdata/netcdf_slab_decoder.py").string();
    std::vector<Road> roads = {{"GrADS", road_options((dir / "th.ctl").string(), "grads")},
                               {"ncgen-NetCDF", road_options((dir / "ncgen.nc").string(), "netcdf")},
                               {"cdo-NetCDF", road_options((dir / "cdo.nc").string(), "netcdf")},
                               {"history-frame", road_options(frame.path, "cm1fhs")}};
    roads[1].options.decoder = roads[2].options.decoder = decoder;
    roads[3].options.contract_sha256 = frame.contract_sha256;
    roads[3].options.record.reset();
    return roads;
}

// The command line of a road: the GrADS and NetCDF roads pick record 0 of two and are
// given the frame's model time, which the sealed road reads from the frame itself.
std::vector<std::string> road_command_line(const LumvexOptions& o, const std::string& output) {
    std::vector<std::string> args{"--input", o.input,   "--format", o.format, "--output", output, "--product",
                                  "scalar",  "--field", "th",       "--nx",   "4",        "--ny", "3",
                                  "--nz",    "2"};
    if (o.decoder) args.insert(args.end(), {"--decoder", *o.decoder});
    if (o.contract_sha256) {
        args.insert(args.end(), {"--contract-sha256", *o.contract_sha256});
    } else {
        args.insert(args.end(), {"--record", "0", "--valid-seconds", "900"});
    }
    return args;
}

std::string idat_of(const std::string& png) {
    std::string idat;
    for (const PngChunk& chunk : png_chunks(png))
        if (chunk.type == "IDAT") idat += chunk.data;
    return idat;
}

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs without Source and ForecastContractSHA256, which name the input.
TextPairs pairs_but_the_input(TextPairs pairs) {
    std::erase_if(pairs, [](const auto& p) { return p.first == "Source" || p.first == "ForecastContractSHA256"; });
    return pairs;
}

std::string pair_value(const TextPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return "(absent)";
}

// The same values as GrADS, as NetCDF (twice) and as a sealed frame: every road loads the
// same binary64 record and draws the same pixels; the texts differ only where they name the
// input.
TEST(HistoryRoads, EveryRoadLoadsAndDrawsTheSameRecord) {
    NIMBREL_REQUIRE_PEER("ncgen");
    NIMBREL_REQUIRE_PEER("cdo");
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    const std::vector<float> th = history_th();
    const FieldVolume expected(th.begin(), th.begin() + 24);
    std::string grads_idat;
    TextPairs grads_pairs;
    for (Road& road : write_roads(dir.path)) {
        SCOPED_TRACE(road.name);
        LumvexOptions options = road.options;
        options.product = "updraft";  // a column maximum: a GrADS road too reads every level
        const Result<SelectedFields> selected = acquire_selected_fields(options);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        EXPECT_EQ(selected->record, 0u);
        ASSERT_EQ(selected->volumes.size(), 1u);
        EXPECT_EQ(selected->volumes[0], expected);
        // Drawn at a level, a file road keeps that plane of the record alone.
        options.product = "scalar";
        options.level = 1;
        const Result<SelectedFields> level = acquire_selected_fields(options);
        ASSERT_TRUE(level.has_value()) << level.error();
        const bool is_sealed = options.format == "cm1fhs";
        EXPECT_EQ(level->volumes.at(0), is_sealed ? expected : FieldVolume(expected.begin() + 12, expected.end()));

        const std::string output = (dir / (road.name + ".png")).string();
        const ProgramRun run = run_program(program_path("lumvex"), road_command_line(road.options, output));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::string png = read_file_bytes(output);
        const TextPairs pairs = png_text_pairs(png);
        EXPECT_EQ(pair_value(pairs, "Source"), road.options.input);
        EXPECT_EQ(pair_value(pairs, "ForecastContractSHA256"), road.options.contract_sha256.value_or("(absent)"));
        EXPECT_EQ(pair_value(pairs, "StateClassification"), "evolved snapshot; diagnostic fields; no tornado detection");
        if (grads_idat.empty()) {
            grads_idat = idat_of(png);
            grads_pairs = pairs_but_the_input(pairs);
            continue;
        }
        EXPECT_TRUE(idat_of(png) == grads_idat) << "the pixels differ from the GrADS road's";
        EXPECT_EQ(pairs_but_the_input(pairs), grads_pairs);
    }
}

TEST(HistoryRoads, TheRealDecoderRefusesAVariableTheFileLacks) {
    NIMBREL_REQUIRE_PEER("ncgen");
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    const ProgramRun ncgen = run_program(find_on_path("ncgen"), {"-o", (dir / "h.nc").string(),
                                                                 source_path("programs/lumvex/history_input/testdata/history.cdl").string()});
    ASSERT_EQ(ncgen.exit_status, 0) << ncgen.err;
    LumvexOptions o = road_options((dir / "h.nc").string(), "netcdf");
    o.decoder = source_path("programs/lumvex/history_input/testdata/netcdf_slab_decoder.py").string();
    o.fields = {"qv"};
    const Result<SelectedFields> selected = acquire_selected_fields(o);
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(), "Vorn NetCDF decode of \"qv\" failed: " + (dir / "h.nc").string() + " has no variable 'qv'");
}

}  // namespace
