#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cartesian_restart/restart_verify.h"
#include "json/json.h"

// `dorvish restore`: gives the producing runtime its captured raw arena back, bit for bit,
// as a new directory of three files: `cartesian-carriers.f32le`, `manifest.json`
// ("kz3.cartesian-restart-directory/v1") and `receipt.json`
// ("kz3.cartesian-restart-restore-receipt/v1"). The directory is filled under a hidden
// sibling name, synced and moved into place without replacing anything, so the
// destination either holds all three files, complete and on disk, or does not exist.

inline constexpr std::string_view restart_arena_file_name = "cartesian-carriers.f32le";

// Refusals, in order: something at the destination, a missing parent, no UTF-8 file name,
// the clock, then I/O failures, and "Cartesian restore directory inventory changed" when
// the synced staging directory holds anything but the three files; a failure after the
// staging directory exists removes it. Returns the receipt's canonical text (the bytes of
// `receipt.json`).
Result<std::string> restore_restart_directory(const VerifiedRestartArtifact& verified, std::string_view output_dir);

// The scheduler blob as the receipt embeds it: "Cartesian restart scheduler is invalid
// JSON: {}".
Result<JsonValue> parse_restored_scheduler_json(std::string_view bytes);

std::string restore_byte_count_overflow_error();
