#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The scheduler extension "kz3.scheduler-extension/v1": scheduler facts beyond the typed
// cadence, carried opaquely. Entry values are never read; entry names may not shadow a
// typed cadence name.
inline constexpr std::size_t scheduler_extension_max_nbytes = 65536;

// The sixteen typed scheduler scalar names, in byte order.
std::span<const std::string_view> typed_cadence_names();

// Returns an owned copy of the validated bytes.
Result<std::string> parse_scheduler_extension(std::string_view bytes);
