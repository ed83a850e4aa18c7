/*
 * Validates the two restart documents from their raw bytes: an inventory, which it turns into a
 * RestartInventory, and a scheduler blob, which it returns unchanged. Both parsers follow the same
 * order: length against restart_document_max_nbytes, JSON parsing, a check that the bytes equal
 * their own canonical rewriting, then the exact key set and the fixed schema texts. The inventory
 * parser then reads identities, grid, dt, spacing and carriers, and returns at the first refusal,
 * so each input produces one message. The file readers stop one byte past the cap and leave the
 * length refusal to the parsers.
 */
#include "cartesian_restart/restart_inventory.h"

#include <algorithm>
#include <optional>

#include "base/args.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "json/json.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// Every refusal starts with one of these labels, so the message names the document or carrier it
// concerns.
constexpr std::string_view inventory_label = "Cartesian restart inventory";
constexpr std::string_view carrier_label = "Cartesian restart carrier";
constexpr std::string_view scheduler_label = "Cartesian restart scheduler";

// The exact member sets json_object_with_keys demands: a missing or extra key is refused, with
// both sets shown in the message.
constexpr std::string_view inventory_keys[] = {
    "carriers", "dt_f64_bits", "grid_shape_zyx", "grid_spacing_m_f64_bits", "identity_sha256",
    "lane",     "model",       "schema",         "source_identity_sha256"};
constexpr std::string_view carrier_keys[] = {"dtype", "name", "shape"};
constexpr std::string_view scheduler_keys[] = {"entries", "schema"};

// Builds the prefix for field-level errors, for example "Cartesian restart
// inventory.grid_shape_zyx".
std::string field_path(std::string_view label, std::string_view key) {
    return std::string(label) + "." + std::string(key);
}

// Both documents are bound into artifacts byte for byte, so they must already be the
// text the canonical writer would produce.
bool is_canonical_text(const JsonValue& value, std::string_view bytes) {
    // The canonical text of a matching document has exactly the input's length, so reserving that
    // size avoids regrowth in the common case.
    std::string written;
    written.reserve(bytes.size());
    write_canonical_json(value, written);
    return written == bytes;
}

// Not +-0, sign clear, exponent not all ones: positive subnormals pass.
bool is_finite_positive_word(std::uint64_t word) {
    // Traces: 0x8000000000000000 has the sign bit set and is refused; 0x7ff0000000000000 has
    // exponent bits 0x7ff and is refused; 0x0000000000000001 is non-zero with sign and exponent
    // clear, so it passes.
    return word != 0 && (word >> 63) == 0 && ((word >> 52) & 0x7ff) != 0x7ff;
}

Result<std::uint64_t> parse_binary64_word(std::string_view text) {
    std::uint64_t word = 0;
    // The refusal carries no field prefix, so dt and spacing report the same word-form message.
    if (!parse_lower_hex_u64(text, word))
        return fail("a binary64 word must be exactly 16 lower-case hexadecimal characters");
    return word;
}

// Reads the three extents in the order they appear. It does not refuse zero: the caller checks for
// zeros only after all three are read, so a badly typed extent later in the array wins over an
// earlier zero.
Result<std::array<std::uint64_t, 3>> read_grid_shape_zyx(const JsonValue& document) {
    constexpr std::string_view key = "grid_shape_zyx";
    const Result<const JsonValue*> member = json_require_key(document, key);
    if (!member) return with_context(field_path(inventory_label, key), member.error());
    const Result<std::span<const JsonValue>> elements = json_as_array(**member);
    if (!elements) return with_context(field_path(inventory_label, key), elements.error());
    // An empty array and an array of four are both refused here, before any element is inspected.
    if (elements->size() != 3) return fail(field_path(inventory_label, key) + " must contain 3 values");
    std::array<std::uint64_t, 3> extents{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const Result<std::uint64_t> extent = next_u64_array_item((*elements)[axis], inventory_label, key);
        if (!extent) return fail(extent.error());
        extents[axis] = *extent;
    }
    return extents;
}

// Checks dt in three stages: it must be a JSON string, then a 16-digit lower-case word, then a
// finite positive value. The first failed stage decides the message.
Result<void> check_inventory_dt(const JsonValue& document) {
    const Result<std::string_view> text = require_string_field(document, "dt_f64_bits", inventory_label);
    if (!text) return fail(text.error());
    const Result<std::uint64_t> word = parse_binary64_word(*text);
    if (!word) return fail(word.error());
    if (!is_finite_positive_word(*word)) return fail("Cartesian restart inventory dt must be a finite positive step");
    return {};
}

// Each element is checked completely (string, word form, finite positive) before the next one is
// read. For ["4059000000000000",100,"x"] the number in the middle is reported, and the "x" after
// it is never examined.
Result<void> check_grid_spacing(const JsonValue& document) {
    constexpr std::string_view key = "grid_spacing_m_f64_bits";
    const Result<const JsonValue*> member = json_require_key(document, key);
    if (!member) return with_context(field_path(inventory_label, key), member.error());
    const Result<std::span<const JsonValue>> elements = json_as_array(**member);
    if (!elements) return with_context(field_path(inventory_label, key), elements.error());
    // The length is checked before any element, so an array of two good words is still refused.
    if (elements->size() != 3) return fail("Cartesian restart inventory spacing must name three axes");
    for (const JsonValue& element : *elements) {
        const Result<std::string_view> text = json_as_str(element);
        if (!text) return with_context("Cartesian restart inventory spacing", text.error());
        const Result<std::uint64_t> word = parse_binary64_word(*text);
        if (!word) return fail(word.error());
        if (!is_finite_positive_word(*word)) {
            return fail("Cartesian restart inventory spacing must be finite and positive on every axis");
        }
    }
    return {};
}

// Only the exact texts "<f4" and "<f8" map to a dtype; ">f4", "<i4" or "<f2" return nullopt, and
// the caller refuses them.
std::optional<RestartDtype> dtype_of_text(std::string_view text) {
    if (text == "<f4") return RestartDtype::f4;
    if (text == "<f8") return RestartDtype::f8;
    return std::nullopt;
}

// Rank is checked before any extent. The extents are then checked in order, so [3,0,"x"] reports
// the zero extent and never reaches the string.
Result<std::vector<std::uint64_t>> read_carrier_shape(const JsonValue& carrier, std::string_view name) {
    const Result<const JsonValue*> member = json_require_key(carrier, "shape");
    if (!member) return fail(carrier_error_context(name, member.error()));
    const Result<std::span<const JsonValue>> elements = json_as_array(**member);
    if (!elements) return fail(carrier_error_context(name, elements.error()));
    if (elements->empty() || elements->size() > restart_carrier_max_rank) {
        return fail(std::string(carrier_label) + " " + carrier_name_display(name) + " rank is " +
                    std::to_string(elements->size()) + "; v1 admits 1 through 7");
    }
    std::vector<std::uint64_t> shape;
    shape.reserve(elements->size());
    for (const JsonValue& element : *elements) {
        const Result<std::uint64_t> extent = json_as_u64(element);
        if (!extent) return fail(carrier_error_context(name, extent.error()));
        // A zero extent is refused by itself, without regard to the other extents.
        if (*extent == 0) {
            return fail(std::string(carrier_label) + " " + carrier_name_display(name) + " declares a zero extent");
        }
        shape.push_back(*extent);
    }
    return shape;
}

// The name is read right after the key-set check because every later refusal shows it. The dtype
// is checked before the shape, so a bad dtype with an empty shape reports the dtype.
Result<RestartCarrier> read_carrier(const JsonValue& carrier) {
    if (Result<void> keys = json_object_with_keys(carrier, carrier_keys, carrier_label, KeySetWording::set); !keys) {
        return fail(keys.error());
    }
    const Result<std::string_view> name = require_string_field(carrier, "name", carrier_label);
    if (!name) return fail(name.error());
    const Result<std::string_view> dtype_text = require_string_field(carrier, "dtype", carrier_label);
    if (!dtype_text) return fail(dtype_text.error());
    const std::optional<RestartDtype> dtype = dtype_of_text(*dtype_text);
    if (!dtype) {
        return fail(std::string(carrier_label) + " " + carrier_name_display(*name) + " declares dtype " +
                    quoted(*dtype_text) + "; v1 carries little-endian <f4 and <f8 words only");
    }
    Result<std::vector<std::uint64_t>> shape = read_carrier_shape(carrier, *name);
    if (!shape) return fail(shape.error());
    return RestartCarrier{std::string(*name), *dtype, std::move(*shape)};
}

// Every carrier accepted so far stands in strict name order, so the list itself is the
// sorted set of names seen: a binary search finds a repeat.
Result<std::vector<RestartCarrier>> read_carriers(const JsonValue& document) {
    const Result<const JsonValue*> member = json_require_key(document, "carriers");
    if (!member) return with_context(field_path(inventory_label, "carriers"), member.error());
    const Result<std::span<const JsonValue>> elements = json_as_array(**member);
    if (!elements) return with_context(field_path(inventory_label, "carriers"), elements.error());
    if (elements->empty() || elements->size() > restart_carrier_max_count) {
        return fail("Cartesian restart inventory declares " + std::to_string(elements->size()) +
                    " carriers; v1 admits 1 through " + std::to_string(restart_carrier_max_count));
    }
    std::vector<RestartCarrier> carriers;
    carriers.reserve(elements->size());
    // Heterogeneous comparator, so lower_bound can search the carrier list by a bare name.
    const auto by_name = [](const RestartCarrier& c, std::string_view name) { return c.name < name; };
    for (const JsonValue& element : *elements) {
        Result<RestartCarrier> carrier = read_carrier(element);
        if (!carrier) return fail(carrier.error());
        // lower_bound finds the first accepted carrier whose name is not below the new one. If
        // that name is equal, the new name is a repeat. If it exists and differs, some earlier
        // name is greater, so the order is broken. Only when nothing is found does the carrier
        // append at the end. For a, b, a, the search for the third "a" lands on the first "a", so
        // the repeat is reported before the order.
        const auto at = std::lower_bound(carriers.begin(), carriers.end(), std::string_view(carrier->name), by_name);
        if (at != carriers.end() && at->name == carrier->name) {
            return fail("Cartesian restart inventory names " + carrier_name_display(carrier->name) + " twice");
        }
        // For "ab" then "a_b": '_' sorts below 'b', so "a_b" < "ab" and the search lands on "ab".
        if (at != carriers.end())
            return fail("Cartesian restart inventory carriers must be listed in strict name order");
        carriers.push_back(std::move(*carrier));
    }
    return carriers;
}

// A scheduler entry key must have 1 to 128 bytes, each a lower-case ASCII letter, a digit, '.',
// '_' or '-'. Upper case, control bytes and non-ASCII bytes are refused.
bool is_scheduler_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// A file named on the command line, read up to one byte past the documents' cap: the
// document's own length check comes later and refuses a larger file by its words.
Result<std::string> read_restart_document(std::string_view label, std::string_view path) {
    // For a file longer than the cap, this returns exactly cap + 1 bytes, which the parsers refuse
    // by length without the whole file ever being held.
    return read_input_file_up_to(path, regular_input_file_texts(label, path), restart_document_max_nbytes + 1);
}

}  // namespace

// Any value other than f8 yields "<f4".
std::string_view restart_dtype_text(RestartDtype dtype) { return dtype == RestartDtype::f8 ? "<f8" : "<f4"; }

// Example: "x\xc2\x9b" is shown quoted, because 0xc2 is followed by 0x9b, which is below 0xa0.
// "q\"\xc3\xa9" is shown as written, because its lead byte is 0xc3 and none of its bytes is a
// control byte.
std::string carrier_name_display(std::string_view name) {
    // C0 and DEL as bytes; C1 (U+0080..U+009F) as its UTF-8 lead 0xc2 and 0x80..0x9f.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // A 0xc2 in the last position has no follower and does not count as C1 here.
        const bool is_c1 = byte == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0;
        if (byte < 0x20 || byte == 0x7f || is_c1) return quoted(name);
    }
    return std::string(name);
}

// Example: name "a" and message "expected a JSON array" give "Cartesian restart carrier a:
// expected a JSON array".
std::string carrier_error_context(std::string_view name, std::string_view message) {
    return std::string(carrier_label) + " " + carrier_name_display(name) + ": " + std::string(message);
}

Result<RestartInventory> parse_restart_inventory(std::string_view bytes) {
    // The length check comes before parsing, so an oversized input is refused by length even if it
    // is not JSON.
    if (bytes.empty() || bytes.size() > restart_document_max_nbytes) {
        return fail("Cartesian restart inventory length is outside its v1 cap");
    }
    const Result<JsonValue> document = parse_canonical_json(bytes);
    if (!document) return fail("Cartesian restart inventory is invalid JSON: " + document.error());
    // Canonical form is checked before the key set, so keys out of order or a stray key in
    // otherwise valid JSON are refused as not canonical.
    if (!is_canonical_text(*document, bytes)) {
        return fail("Cartesian restart inventory is not canonical JSON; the envelope binds the exact bytes");
    }
    if (Result<void> keys = json_object_with_keys(*document, inventory_keys, inventory_label, KeySetWording::set);
        !keys) {
        return fail(keys.error());
    }
    // The order schema, model, lane is the reporting order: a wrong schema is reported even when
    // model is also wrong.
    constexpr std::pair<std::string_view, std::string_view> fixed_texts[] = {
        {"schema", "kz3.cartesian-restart-inventory/v1"}, {"model", "KZ3"}, {"lane", "cartesian"}};
    for (const auto& [key, expected] : fixed_texts) {
        if (Result<void> r = require_string_field_equals(*document, key, expected, inventory_label); !r)
            return fail(r.error());
    }
    Result<std::string> identity_sha256 =
        require_sha256_field(*document, "identity_sha256", inventory_label, Sha256Wording::plain);
    if (!identity_sha256) return fail(identity_sha256.error());
    Result<std::string> source_identity_sha256 =
        require_sha256_field(*document, "source_identity_sha256", inventory_label, Sha256Wording::plain);
    if (!source_identity_sha256) return fail(source_identity_sha256.error());
    const Result<std::array<std::uint64_t, 3>> grid = read_grid_shape_zyx(*document);
    if (!grid) return fail(grid.error());
    // Zero extents are refused here, after all three extents have been read as unsigned integers
    // and before dt is looked at.
    if (std::find(grid->begin(), grid->end(), 0) != grid->end()) {
        return fail("Cartesian restart inventory grid extents must all be positive");
    }
    if (Result<void> r = check_inventory_dt(*document); !r) return fail(r.error());
    if (Result<void> r = check_grid_spacing(*document); !r) return fail(r.error());
    Result<std::vector<RestartCarrier>> carriers = read_carriers(*document);
    if (!carriers) return fail(carriers.error());
    // Keeps a copy of the exact input and its SHA-256 hex alongside the parsed fields; dt and
    // spacing are only validated, not kept.
    return RestartInventory{std::string(bytes),
                            sha256_hex(bytes),
                            std::move(*carriers),
                            std::move(*identity_sha256),
                            std::move(*source_identity_sha256),
                            *grid};
}

Result<RestartInventory> load_restart_inventory(std::string_view path) {
    // The label goes into the file reader's I/O refusals; length and content refusals come from
    // the parser.
    const Result<std::string> bytes = read_restart_document("restart inventory", path);
    if (!bytes) return fail(bytes.error());
    return parse_restart_inventory(*bytes);
}

Result<std::string> read_scheduler_blob_file(std::string_view path) {
    // Returns the bytes unparsed; the caller must pass them to parse_scheduler_blob itself.
    return read_restart_document("scheduler blob", path);
}

// Checks the same prefix of rules as the inventory parser, plus one rule on entries: it must be an
// object whose member keys pass is_scheduler_key. On success it returns a copy of the input bytes.
Result<std::string> parse_scheduler_blob(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > restart_document_max_nbytes) {
        return fail("Cartesian restart scheduler blob length is outside its v1 cap");
    }
    const Result<JsonValue> document = parse_canonical_json(bytes);
    if (!document) return fail("Cartesian restart scheduler is invalid JSON: " + document.error());
    if (!is_canonical_text(*document, bytes)) return fail("Cartesian restart scheduler blob is not canonical JSON");
    if (Result<void> keys = json_object_with_keys(*document, scheduler_keys, scheduler_label, KeySetWording::set);
        !keys) {
        return fail(keys.error());
    }
    if (Result<void> r =
            require_string_field_equals(*document, "schema", "kz3.cartesian-restart-scheduler/v1", scheduler_label);
        !r) {
        return fail(r.error());
    }
    const Result<const JsonValue*> entries = json_require_key(*document, "entries");
    // A wrong schema is reported before entries is looked at, even when entries is not an object.
    if (!entries) return with_context("Cartesian restart scheduler.entries", entries.error());
    const Result<std::span<const JsonMember>> members = json_as_object(**entries);
    if (!members) return with_context("Cartesian restart scheduler.entries", members.error());
    // Only the top-level keys of entries are checked; their values, and any keys nested inside
    // them, are never examined.
    for (const JsonMember& member : *members) {
        if (!is_scheduler_key(member.key)) {
            return fail("Cartesian restart scheduler key " + quoted(member.key) +
                        " must use 1..128 [a-z0-9._-] characters");
        }
    }
    return std::string(bytes);
}
