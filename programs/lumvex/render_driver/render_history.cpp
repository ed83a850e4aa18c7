/*
 * Runs one render. acquire_selected_fields reads either a sealed artifact or GrADS history fields,
 * paint_product_page draws the selected record, and publish_product_page labels, encodes and
 * publishes the PNG. For history fields the record is chosen twice: once per field while loading,
 * to bound what is kept, then across all fields before the kept values are read. The output
 * directory is created only after the page is painted, so a refusal before that writes nothing.
 */
#include "render_driver/render_history.h"

#include <unistd.h>

#include "base/fatal.h"
#include "base/messages.h"
#include "history_input/history_fields.h"
#include "png/png.h"
#include "render_driver/image_publication.h"
#include "render_driver/image_text_pairs.h"
#include "render_driver/record_selection.h"
#include "render_driver/sealed_fields.h"

namespace {

// The values a decoded field keeps: `levels` of the record the selection will choose from
// the same count; nothing when it will refuse the count (it does so again for every field).
SlabWindow drawn_window(const LumvexOptions& o, LevelRun levels, std::uint64_t value_count) {
    const std::uint64_t counts[] = {value_count};
    const Result<std::uint64_t> record = select_record(counts, o.nx, o.ny, o.nz, o.record);
    // A count the selection refuses keeps nothing; the later selection over all counts then
    // returns that refusal.
    if (!record) return {};
    const std::uint64_t plane_values = o.nx * o.ny;  // checked by the selection
    // With nx=4, ny=3, nz=5, record 2, and levels starting at 1 and spanning 2, the window starts
    // at 2*60 + 1*12 = 132 values and spans 24.
    return {*record * plane_values * o.nz + levels.first * plane_values, levels.count * plane_values};
}

}  // namespace

Result<SelectedFields> acquire_selected_fields(LumvexOptions& options) {
    if (options.format == "cm1fhs" || options.format == "cm1fcp") return acquire_sealed_fields(options);
    const std::vector<LevelRun> levels = drawn_levels(options);
    std::vector<HistoryField> fields;
    std::vector<std::uint64_t> value_counts;
    for (std::size_t i = 0; i < options.fields.size(); ++i) {
        const LevelRun drawn = levels.at(i);
        // The loader learns which values to keep from each field's own count, before the counts of
        // the other fields are known.
        Result<HistoryField> field = load_history_fields(options, options.fields[i], [&](std::uint64_t value_count) {
            return drawn_window(options, drawn, value_count);
        });
        if (!field) return fail(field.error());
        value_counts.push_back(field->value_count);
        fields.push_back(std::move(*field));
    }
    const Result<std::uint64_t> record =
        select_record(value_counts, options.nx, options.ny, options.nz, options.record);
    if (!record) return fail(record.error());
    const std::uint64_t slab_values = options.nx * options.ny * options.nz;  // checked by the selection
    SelectedFields selected{*record, {}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Each field is moved into its read, so fields is not used after this loop.
        Result<FieldVolume> slab = read_history_record(std::move(fields[i]), *record, slab_values, levels.at(i));
        if (!slab) return fail(slab.error());
        selected.volumes.push_back(std::move(*slab));
    }
    return selected;
}

Result<std::string> render_history(LumvexOptions& options) {
    const Result<SelectedFields> selected = acquire_selected_fields(options);
    if (!selected) return fail(selected.error());
    const Result<ProductPage> page = paint_product_page(options, selected->volumes, selected->record);
    if (!page) return fail(page.error());
    return publish_product_page(options, selected->record, *page);
}

Result<std::string> publish_product_page(const LumvexOptions& options, std::uint64_t selected_record,
                                         const ProductPage& page) {
    std::vector<std::optional<FiniteRange>> ranges;
    for (const std::vector<double>& plane : page.displayed_planes)
        ranges.push_back(finite_range(plane));
    const Result<void> directory = create_output_directory(options.output);
    if (!directory) return fail(directory.error());
    const std::string temporary = png_temporary_path(options.output, static_cast<std::uint64_t>(::getpid()));
    const std::vector<PngTextPair> pairs = image_text_pairs(options, selected_record, ranges);
    const RasterCanvas& canvas = page.canvas;
    // A PNG needs a nonzero width and height that fit 32 bits. A page outside that ends the
    // program through fatal_invariant instead of returning a refusal.
    if (canvas.width == 0 || canvas.height == 0 || canvas.width > UINT32_MAX || canvas.height > UINT32_MAX) {
        fatal_invariant("lumvex: a product page of " + std::to_string(canvas.width) + "x" +
                        std::to_string(canvas.height) + " pixels cannot be a PNG");
    }
    const Result<LargeBytes> png = try_encode_png(
        {static_cast<std::uint32_t>(canvas.width), static_cast<std::uint32_t>(canvas.height), canvas.bytes}, pairs);
    if (!png) return fail(png.error());
    const Result<void> published = publish_png(options.output, temporary, *png);
    if (!published) return fail(published.error());
    return "rendered " + std::to_string(png->size()) + " bytes to " + path_display(options.output) + " (" +
           lumvex_interface_name + ", record " + std::to_string(selected_record) + ")";
}
