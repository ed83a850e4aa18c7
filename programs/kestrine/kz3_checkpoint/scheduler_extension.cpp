/*
 * Validates a scheduler extension's bytes and returns them unchanged as an owned string. The
 * checks run in this order: length within the cap, canonical JSON, exactly the keys entries and
 * schema, and the v1 schema string. Last come each entry name's characters and whether it collides
 * with a typed cadence name. The first rule broken gives the error.
 */
#include "kz3_checkpoint/scheduler_extension.h"

#include <algorithm>
#include <array>

#include "base/messages.h"
#include "json/json_access.h"
#include "kz3_checkpoint/canonical_document.h"

namespace {

constexpr std::string_view label = "KZ3 scheduler extension";

// Must stay sorted: check_entries looks names up with binary_search, and read_scheduler_state
// matches this list against a sorted map.
constexpr std::array<std::string_view, 16> cadence_names{
    "completed_large_steps",
    "completed_wsm6_bridge_calls",
    "completed_wsm6_component_calls",
    "completed_wsm6_transitions",
    "large_step_boundary",
    "mass1_f64",
    "moist_buoyancy_applied",
    "moist_post_acoustic_ready",
    "moist_terms_ready",
    "next_stage",
    "post_stage_hook_active",
    "quiescent_capture",
    "radiation_history_initialized",
    "scalar_completed",
    "scalar_next_nrk",
    "solve1_ready",
};

bool is_entry_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

Result<void> check_entries(const JsonValue& extension) {
    // Dereferencing is safe only because json_object_with_keys has already required this key, so
    // this function must run after that check.
    const JsonValue& entries_value = **json_require_key(extension, "entries");
    const Result<std::span<const JsonMember>> entries = json_as_object(entries_value);
    if (!entries) return with_context(std::string(label) + ".entries", entries.error());
    for (const JsonMember& entry : *entries) {
        // Entries are checked in object order, so the first bad name is the one reported.
        if (!is_entry_name(entry.key)) {
            return fail("KZ3 scheduler extension key " + quoted(entry.key) +
                        " must use 1..128 lower-case ASCII [a-z0-9._-] characters");
        }
        // Only an exact match collides: mass1_f64x or next_stage2 pass.
        if (std::binary_search(cadence_names.begin(), cadence_names.end(), std::string_view(entry.key))) {
            return fail("KZ3 scheduler extension key " + quoted(entry.key) + " collides with typed cadence");
        }
    }
    return {};
}

}  // namespace

std::span<const std::string_view> typed_cadence_names() { return cadence_names; }

Result<std::string> parse_scheduler_extension(std::string_view bytes) {
    constexpr std::array<std::string_view, 2> keys{"entries", "schema"};
    // An empty input is refused here too; exactly 65,536 bytes passes.
    if (bytes.empty() || bytes.size() > scheduler_extension_max_nbytes) {
        return fail("KZ3 scheduler extension length is outside its v1 cap");
    }
    const Result<JsonValue> extension = parse_canonical_document(
        bytes, "KZ3 scheduler extension is invalid JSON: ", "KZ3 scheduler extension is not canonical JSON");
    if (!extension) return fail(extension.error());
    if (Result<void> r = json_object_with_keys(*extension, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*extension, "schema", "kz3.scheduler-extension/v1", label); !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_entries(*extension); !r) return fail(r.error());
    return std::string(bytes);
}
