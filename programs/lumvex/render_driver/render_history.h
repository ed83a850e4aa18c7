#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "lumvex_cli/lumvex_options.h"
#include "products/product_page.h"

// The one pass of lumvex after its command line: fields in, record selected, page painted,
// image published. Returns the result line (without its line feed) or the refusal.
Result<std::string> render_history(LumvexOptions& options);

// The fields of the selected record, in the order of options.fields: every field is
// opened and counted, the record is selected, then only that record is read, and of a GrADS
// field only the levels the product draws (drawn_levels).
struct SelectedFields {
    std::uint64_t record = 0;
    std::vector<FieldVolume> volumes;
};
Result<SelectedFields> acquire_selected_fields(LumvexOptions& options);

// The stages after the page: finite ranges, output directory, temporary path, text pairs,
// encoding and publication. Returns the result line.
Result<std::string> publish_product_page(const LumvexOptions& options, std::uint64_t selected_record,
                                         const ProductPage& page);
