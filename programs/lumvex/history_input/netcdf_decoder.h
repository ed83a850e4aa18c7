#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "history_input/field_volume.h"
#include "lumvex_cli/lumvex_options.h"

// lumvex reads no NetCDF itself: an outside decoder program (options.decoder) is run once
// per field as `decoder dump INPUT DIRECTORY FIELD` and leaves the field's values, every
// record, as one slab of little-endian binary64 words (a file ending in .f64le or .f64)
// in a private directory that lumvex creates and removes again.

// Every value of the field, record 0 first; the slab's words pass unchanged (NaN too).
Result<FieldVolume> load_netcdf_field(const LumvexOptions& options, std::string_view field_name);

// The values of a slab that are kept: `count` values from value `first` on.
struct SlabWindow {
    std::uint64_t first = 0, count = 0;
    friend bool operator==(const SlabWindow&, const SlabWindow&) = default;
};

// Which values to keep, chosen from the slab's value count once the decoder has written it.
using SlabWindowChoice = std::function<SlabWindow(std::uint64_t value_count)>;

struct DecodedSlab {
    std::uint64_t value_count = 0;  // of the whole slab
    SlabWindow window;              // within the slab
    FieldVolume values;             // the window's values
};

// The field as above, but only the window's values are kept: the slab is still read to its
// end and judged whole, through a small buffer, so a product that draws one level of one
// record never holds every record of the field.
Result<DecodedSlab> load_netcdf_field(const LumvexOptions& options, std::string_view field_name,
                                      const SlabWindowChoice& choose);

// TMPDIR when it is set, else /tmp.
std::string system_temp_dir();

// Removes the directory and everything below it (a link at the path itself is removed,
// never followed), but only when its name is this process's "nimbrel-lumvex-{pid}-..."
// and it lies directly in the system temporary directory. Never fails; failures to remove
// are ignored.
void remove_decoder_temp_dir(const std::string& path);
