#pragma once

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

// TMPDIR when it is set, else /tmp.
std::string system_temp_dir();

// Removes the directory and everything below it (a link at the path itself is removed,
// never followed), but only when its name is this process's "nimbrel-lumvex-{pid}-..."
// and it lies directly in the system temporary directory. Never fails; failures to remove
// are ignored.
void remove_decoder_temp_dir(const std::string& path);
