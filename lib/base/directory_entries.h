#pragma once

#include <functional>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"

// Calls `visit` with the name and the listing's own type (a DT_* value of <dirent.h>;
// DT_UNKNOWN where the file system does not say) of every entry of an open directory but
// "." and "..", in listing order, until a visit fails; that failure is the result. The
// descriptor is consumed. A listing failure reads "I/O error: {}".
Result<void> for_each_directory_entry(
    OwnedDescriptor directory, const std::function<Result<void>(std::string_view name, unsigned char type)>& visit);
