/*
 * Turns a sealed forecast artifact into the selected fields. The artifact is read as history or
 * checkpoint according to the format, and a reduced-profile history has its omitted arrays
 * rebuilt. Each requested field is then found and its shape checked against the command-line grid.
 * Record selection runs over the word counts as for history fields, and the float32 words are
 * widened to double. The artifact's model time fills valid_seconds when none was given.
 */
#include "render_driver/sealed_fields.h"

#include <algorithm>
#include <bit>

#include "base/messages.h"
#include "forecast/artifact_reader.h"
#include "reduced_history/reduced_history.h"
#include "render_driver/record_selection.h"

namespace {

// A requested field as the artifact (or the rebuild) holds it: float32 words seen in place.
struct ResolvedCarrier {
    // Points at a shape owned by the artifact's contract or by a rebuilt carrier, so those must
    // outlive it. In acquire_sealed_fields both live until it returns.
    const std::vector<std::uint64_t>* shape = nullptr;
    std::span<const std::uint32_t> words;
};

Result<ResolvedCarrier> resolve_carrier(const ForecastArtifact& artifact, bool is_reduced,
                                        std::span<const ReconstructedCarrier> rebuilt, const std::string& name) {
    // Contract arrays are searched first. A name the contract declares but whose array is absent
    // fails at once, without falling back to the rebuilt carriers.
    for (const ArraySpec& spec : artifact.contract.array_specs) {
        if (spec.name != name) continue;
        for (const ArrayCarrier& array : artifact.arrays)
            if (array.name == name) return ResolvedCarrier{&spec.shape, array.words};
        return fail("restored CM1 forecast frame has no array " + name);
    }
    for (const ReconstructedCarrier& carrier : rebuilt)
        if (carrier.spec.name == name) return ResolvedCarrier{&carrier.spec.shape, carrier.values};
    if (is_reduced) {
        return fail("CM1 forecast contract declares no array " + display_word(name) +
                    "; this frame is the reduced KZ3 history profile, which omits " + reduced_history_omitted_list() +
                    " and rebuilds only those");
    }
    return fail("CM1 forecast contract declares no array " + display_word(name));
}

Result<void> check_grid(const std::string& name, std::span<const std::uint64_t> shape, const LumvexOptions& options) {
    if (shape.size() != 2 && shape.size() != 3) {
        return fail("CM1 forecast array " + name + " has rank " + std::to_string(shape.size()) +
                    "; renderer accepts only yx or zyx fields");
    }
    // Shapes list the outermost dimension first: with nx=4, ny=3, nz=5 a 3-D field must be {5, 3,
    // 4} and a 2-D field {3, 4}.
    const std::vector<std::uint64_t> grid = shape.size() == 3
                                                ? std::vector<std::uint64_t>{options.nz, options.ny, options.nx}
                                                : std::vector<std::uint64_t>{options.ny, options.nx};
    if (!std::ranges::equal(shape, grid)) {
        return fail("CM1 forecast array " + name + " shape is " + shape_display(shape) +
                    "; CLI rendering grid implies " + shape_display(grid));
    }
    // A 2-D shape matches for any nz, so nz=1 is required here to keep the slab nx*ny*nz equal to
    // the surface size ny*nx.
    if (shape.size() == 2 && options.nz != 1) {
        return fail("CM1 forecast surface array " + name + " requires CLI --nz 1, got " + std::to_string(options.nz));
    }
    return {};
}

Result<FieldVolume> widened(const std::string& name, std::span<const std::uint32_t> words) {
    Result<FieldVolume> values = new_field_volume(words.size());
    if (!values) return fail("CM1 forecast array " + name + " as binary64 " + values.error());
    double* out = values->data();
    for (const std::uint32_t word : words)
        *out++ = static_cast<double>(std::bit_cast<float>(word));
    return values;
}

}  // namespace

Result<SelectedFields> acquire_sealed_fields(LumvexOptions& options) {
    // Only cm1fhs reads as history. render_history routes just cm1fhs and cm1fcp here, so the
    // other case is the checkpoint.
    const ArtifactKind kind = options.format == "cm1fhs" ? ArtifactKind::history : ArtifactKind::checkpoint;
    const Result<ForecastArtifact> artifact =
        read_forecast_artifact(options.input, kind, options.contract_sha256.value_or(""));
    if (!artifact) return fail("strict CM1 forecast decode failed: " + artifact.error());
    const bool is_reduced = artifact->contract.profile_id == reduced_history_profile_id;
    std::vector<ReconstructedCarrier> rebuilt;
    if (is_reduced) {
        Result<std::vector<ReconstructedCarrier>> carriers = reconstruct_reduced_history(
            artifact->contract.profile_id, artifact->contract.array_specs, artifact->arrays);
        if (!carriers) return fail("reduced CM1 history reconstruction failed: " + carriers.error());
        rebuilt = std::move(*carriers);
    }
    std::vector<ResolvedCarrier> resolved;
    for (const std::string& name : options.fields) {
        const Result<ResolvedCarrier> carrier = resolve_carrier(*artifact, is_reduced, rebuilt, name);
        if (!carrier) return fail(carrier.error());
        if (Result<void> grid = check_grid(name, *carrier->shape, options); !grid) return fail(grid.error());
        resolved.push_back(*carrier);
    }
    // A sealed state is one instant: labels and the state classification read its model time.
    if (!options.valid_seconds) options.valid_seconds = std::bit_cast<double>(artifact->clock.model_time_f64_bits);

    std::vector<std::uint64_t> value_counts;
    for (const ResolvedCarrier& carrier : resolved)
        value_counts.push_back(carrier.words.size());
    // A carrier holding one slab of values gives record 0, whether the record is unset or
    // requested as 0. Any higher request is refused as outside the decoded records.
    const Result<std::uint64_t> record =
        select_record(value_counts, options.nx, options.ny, options.nz, options.record);
    if (!record) return fail(record.error());
    // Every carrier is one record, so the selected record is the whole carrier.
    SelectedFields selected{*record, {}};
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        Result<FieldVolume> values = widened(options.fields[i], resolved[i].words);
        if (!values) return fail(values.error());
        selected.volumes.push_back(std::move(*values));
    }
    return selected;
}
