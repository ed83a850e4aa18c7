#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "kz3_checkpoint/operator_manifest.h"

// The layout document "kz3.forecast-checkpoint-layout/v1" of the production checkpoint
// that build seals with this operator manifest: carriers in arena order with byte counts,
// offsets and shapes, and the contract SHA-256 inspect and restore must be given.
inline constexpr std::uint64_t production_arena_nbytes = 976696992;

Result<std::string> layout_document(const OperatorManifest& manifest);
