/*
 * Runs brosk from the argument words to a printed text or a failure with its status. A run checks
 * the output paths before anything is read, decodes the checkpoint against its pinned contract
 * digest, selects the u and v carriers for the grid, computes the speeds into one heap volume,
 * writes the volume, and only then writes the control file that names it. Argument failures carry
 * status 2 and everything after acceptance status 1, so a control file that cannot be written
 * leaves the volume already on disk.
 */
#include "wind_speed/brosk_run.h"

#include <bit>
#include <memory>
#include <new>

#include "base/messages.h"
#include "wind_speed/brosk_carriers.h"
#include "wind_speed/brosk_outputs.h"
#include "wind_speed/brosk_speed.h"
#include "float_text/float_text.h"
#include "forecast/artifact_reader.h"

// The volume is written from its words as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the volume's bytes are its little-endian words");

namespace {

// Every decoder refusal gets the prefix "strict CM1 checkpoint decode failed: ", which the runtime
// tests match exactly for wrong pins, wrong artifact kinds, symlinks and missing files.
Result<ForecastArtifact> read_checkpoint(const BroskOptions& options) {
    Result<ForecastArtifact> artifact =
        read_forecast_artifact(options.input, ArtifactKind::checkpoint, options.contract_sha256);
    if (!artifact) return fail("strict CM1 checkpoint decode failed: " + artifact.error());
    return artifact;
}

// The shape is printed in nz, ny, nx order and the maxima in positional float text; the 2 x 2 x 2
// test run prints "volume maximum 10 m s-1, level-0 maximum 1.5 m s-1".
std::string summary_line(const BroskOptions& options, std::uint64_t volume_nbytes, const SpeedMaxima& maxima) {
    return "wrote " + std::to_string(volume_nbytes) + " bytes to " + path_display(options.output_bin) +
           " (variable " + options.variable + ", shape [" + std::to_string(options.nz) + ", " +
           std::to_string(options.ny) + ", " + std::to_string(options.nx) + "], volume maximum " +
           format_f32_positional(maxima.volume) + " m s-1, level-0 maximum " + format_f32_positional(maxima.level_0) +
           " m s-1)";
}

}  // namespace

Result<std::string> export_wind_speed(const BroskOptions& options) {
    const Result<void> outputs_apart = check_output_paths(options.input, options.output_bin, options.output_ctl);
    if (!outputs_apart) return std::unexpected(outputs_apart.error());
    const Result<ForecastArtifact> checkpoint = read_checkpoint(options);
    if (!checkpoint) return std::unexpected(checkpoint.error());
    const MassGrid grid{.nx = options.nx, .ny = options.ny, .nz = options.nz};
    const Result<WindCarriers> wind =
        select_wind_carriers(checkpoint->contract, checkpoint->arrays, options.u_name, options.v_name, grid);
    if (!wind) return std::unexpected(wind.error());
    // u held nz x ny x (nx + 1) words, so the volume's count and byte count fit.
    const std::uint64_t count = grid.nz * grid.ny * grid.nx;
    // The nothrow form turns an allocation failure into a message with the byte count instead of
    // an exception; count x 4 is the volume's size in bytes.
    const std::unique_ptr<float[]> volume(new (std::nothrow) float[count]);
    if (!volume) return fail("cannot allocate the " + std::to_string(count * 4) + "-byte wind-speed volume");
    // The span covers exactly count values, the nz x ny x nx size that compute_mass_point_speed
    // expects its caller to provide.
    const Result<SpeedMaxima> maxima = compute_mass_point_speed(*wind, grid, std::span<float>(volume.get(), count));
    if (!maxima) return std::unexpected(maxima.error());
    // The static_assert above guarantees the in-memory floats are already the little-endian bytes
    // the volume file holds.
    const std::string_view volume_bytes(reinterpret_cast<const char*>(volume.get()), count * 4);
    const Result<void> volume_written = write_grads_file(options.output_bin, volume_bytes);
    if (!volume_written) return std::unexpected(volume_written.error());
    // A path that could be created as a file ends in a name.
    const std::string dset_name = path_display(final_file_name(options.output_bin).value_or(""));
    const Result<void> control_written =
        write_grads_file(options.output_ctl, grads_control_text(dset_name, grid, options.variable));
    if (!control_written) return std::unexpected(control_written.error());
    // The byte count reported is count x 4; for 2 x 2 x 2 that gives "wrote 32 bytes".
    return summary_line(options, volume_bytes.size(), *maxima);
}

std::expected<std::string, BroskFailure> run_brosk(std::span<const std::string_view> words) {
    const Result<BroskCommand> command = parse_brosk_arguments(words);
    // Any argument refusal exits with the usage status 2.
    if (!command) return std::unexpected(BroskFailure{brosk_usage_status, command.error()});
    // Help and the interface name are returned without touching any file; only the run action goes
    // on to the export.
    switch (command->action) {
        case BroskAction::help:
            return std::string(brosk_usage);
        case BroskAction::abi:
            return std::string(brosk_abi);
        case BroskAction::run:
            break;
    }
    Result<std::string> summary = export_wind_speed(command->options);
    // Every failure after the arguments were accepted exits with status 1.
    if (!summary) return std::unexpected(BroskFailure{brosk_runtime_status, std::move(summary.error())});
    return std::move(*summary);
}
