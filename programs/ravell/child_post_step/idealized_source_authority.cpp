/*
 * Builds and checks the one accepted idealized authority document. Every expected value comes from
 * fixed tables here and from deployment pins. idealized_source_authority_text assembles those
 * tables into canonical JSON, and parse_idealized_source_authority checks a parsed document
 * against the same tables in a fixed order and returns three pinned facts.
 * load_idealized_source_authority reads the file, compares the caller's digest with the digest of
 * the raw bytes and allows at most one final line feed. It then parses the rest as canonical JSON
 * and runs the document checks. Text and checks share the same builders, so the built text passes
 * its own checks.
 */
#include "child_post_step/idealized_source_authority.h"

#include <array>
#include <utility>

#include "base/messages.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/pair_file_readers.h"
#include "deployment/pins.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// The prefix of most refusals, as in "idealized post-step authority.model changed".
constexpr std::string_view label = "idealized post-step authority";
constexpr std::string_view source_pins_label = "idealized post-step source pins";
constexpr std::string_view dry_mass_label = "idealized initial dry mass";
constexpr std::string_view static_pins_label = "idealized static carrier pins";
constexpr std::string_view admitted_status = "ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1";
constexpr std::string_view mass1_source_order = "binary32 products; k/j/i source order into binary64";

using Pin = std::pair<std::string_view, std::string_view>;  // key, pinned value

// In the order the reader checks them.
constexpr std::array<Pin, 7> source_pins{{
    {"cm1_init3d_f", deployment_pins::idealized_source_cm1_init3d_f_sha256},
    {"cm1_param_f", deployment_pins::idealized_source_cm1_param_f_sha256},
    {"python_zero_disk_bridge", deployment_pins::idealized_source_python_zero_disk_bridge_sha256},
    {"vorn_idealized_ffi", deployment_pins::idealized_source_vorn_idealized_ffi_sha256},
    {"vorn_idealized_initialization", deployment_pins::idealized_source_vorn_idealized_initialization_sha256},
    {"vorn_library", deployment_pins::idealized_source_vorn_library_sha256},
    {"sounding", deployment_pins::idealized_source_sounding_sha256},
}};
// Checked in this order. When several pins differ, the first one here is reported.
constexpr std::array<Pin, 3> static_carrier_pins{{
    {"terrain_msl", deployment_pins::idealized_static_terrain_msl_sha256},
    {"total_geopotential_zf", deployment_pins::idealized_static_total_geopotential_zf_sha256},
    {"zf", deployment_pins::idealized_static_zf_sha256},
}};
// Each of these is compared as exact text under the dry mass label. source_order is a fixed
// phrase, not a digest.
constexpr std::array<Pin, 3> dry_mass_fields{{
    {"mass1_f64_bits", deployment_pins::idealized_initial_mass1_f64_bits},
    {"mass1_f64_le_sha256", deployment_pins::idealized_initial_mass1_f64_le_sha256},
    {"source_order", mass1_source_order},
}};

// A JSON array of strings in the order given.
JsonValue texts_array(std::initializer_list<std::string_view> texts) {
    std::vector<JsonValue> values;
    for (const std::string_view text : texts)
        values.push_back(json_string(text));
    return json_array(std::move(values));
}

// One string member per pin, added in table order.
template <std::size_t N>
JsonValue pin_object(const std::array<Pin, N>& pins) {
    JsonValue object = json_object();
    for (const auto& [key, value] : pins)
        json_object_add(object, std::string(key), json_string(value));
    return object;
}

// The key list that json_object_with_keys takes as the required set.
template <std::size_t N>
std::vector<std::string_view> keys_of(const std::array<Pin, N>& pins) {
    std::vector<std::string_view> keys;
    for (const auto& pin : pins)
        keys.push_back(pin.first);
    return keys;
}

JsonValue expected_authority() {
    return json_object({{"cm1_version", json_string("r21.1")},
                        {"tarball_sha256", json_string(deployment_pins::cm1_r21_1_tarball_sha256)}});
}

// The geometry is stated as bit-pattern strings plus a list of three unsigned extents. A type
// change, such as an extent written as a string, changes the canonical text and is refused.
JsonValue expected_domain() {
    const std::uint64_t shape_zyx[] = {75, 300, 300};
    return json_object({
        {"bubble_center_xy_m_f32_bits", texts_array({"45ea6000", "45ea6000"})},
        {"domain_shape_zyx", u64_list_to_json(shape_zyx)},
        {"dt_s_f64_bits", json_string("3fe0000000000000")},
        {"origin_xy_m_f32_bits", texts_array({"00000000", "00000000"})},
        {"spacing_m_f64_bits", texts_array({"4049000000000000", "4049000000000000", "4069000000000000"})},
        {"ztop_m_f64_bits", json_string("40cd4c0000000000")},
    });
}

JsonValue expected_initialization() {
    JsonValue warm_bubble = json_object({
        {"amplitude_k_f32_bits", json_string("3f800000")},
        {"center_z_agl_m_f32_bits", json_string("44af0000")},
        {"horizontal_radius_m_f32_bits", json_string("461c4000")},
        {"maintain_relative_humidity", json_bool(false)},
        {"vertical_radius_m_f32_bits", json_string("44af0000")},
    });
    return json_object({
        {"equation_set", json_u64(2)},
        {"iinit", json_u64(1)},
        {"irst", json_u64(0)},
        {"isnd", json_u64(7)},
        {"warm_bubble", std::move(warm_bubble)},
    });
}

// A missing key gets the context "idealized post-step authority.<key>".
Result<const JsonValue*> member_of(const JsonValue& document, std::string_view key) {
    const Result<const JsonValue*> member = json_require_key(document, key);
    if (!member) return with_context(std::string(label) + "." + std::string(key), member.error());
    return *member;
}

// A whole sub-object compared by canonical text: any difference gets the object's one message.
Result<void> require_fixed_object(const JsonValue& document, std::string_view key, const JsonValue& expected,
                                  std::string_view changed) {
    // A missing member reports its key. Otherwise any difference at all inside the object, whether
    // in value, type or element order, becomes the one `changed` message.
    const Result<const JsonValue*> member = member_of(document, key);
    if (!member) return fail(member.error());
    if (json_to_canonical_string(**member) != json_to_canonical_string(expected)) return fail(std::string(changed));
    return {};
}

template <std::size_t N>
Result<void> require_pins(const JsonValue& document, std::string_view key, const std::array<Pin, N>& pins,
                          std::string_view pins_label, std::string_view changed_prefix) {
    const Result<const JsonValue*> member = member_of(document, key);
    if (!member) return fail(member.error());
    // The key set is checked before any value, so a missing or extra pin is reported as a set
    // difference.
    if (Result<void> keys = json_object_with_keys(**member, keys_of(pins), pins_label, KeySetWording::set); !keys)
        return keys;
    // Each pin must first have the form of 64 lower-case hexadecimal characters and only then
    // match. The first failure in table order is the result, so a malformed pin is reported as a
    // form error, not as a change.
    for (const auto& [pin_key, pinned] : pins) {
        const Result<std::string> value = require_sha256_field(**member, pin_key, pins_label, Sha256Wording::exactly);
        if (!value) return fail(value.error());
        if (*value != pinned) return fail(std::string(changed_prefix) + " " + std::string(pin_key) + " changed");
    }
    return {};
}

// Same shape as require_pins, but with no digest form check: each field must equal its fixed text
// exactly, or it is reported as changed.
Result<void> require_dry_mass(const JsonValue& document) {
    const Result<const JsonValue*> member = member_of(document, "initial_dry_mass");
    if (!member) return fail(member.error());
    if (Result<void> keys =
            json_object_with_keys(**member, keys_of(dry_mass_fields), dry_mass_label, KeySetWording::set);
        !keys) {
        return keys;
    }
    for (const auto& [key, fixed] : dry_mass_fields) {
        if (Result<void> r =
                require_string_field_equals(**member, key, fixed, dry_mass_label, FixedTextWording::changed);
            !r) {
            return r;
        }
    }
    return {};
}

// Everything after the canonical text: nothing, or one line feed.
Result<std::string_view> canonical_part(std::string_view bytes) {
    std::string_view text = bytes;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\n') || text.ends_with('\r')) {
        return fail("idealized post-step authority has a noncanonical terminator");
    }
    return text;
}

}  // namespace

// The members are written in key byte order. The same builders feed the checks, so this text is
// the one the parser accepts.
std::string idealized_source_authority_text() {
    return json_to_canonical_string(json_object({
        {"authority", expected_authority()},
        {"domain", expected_domain()},
        {"initial_dry_mass", pin_object(dry_mass_fields)},
        {"initialization", expected_initialization()},
        {"model", json_string("KZ3")},
        {"schema", json_string(idealized_source_authority_schema)},
        {"source_sha256", pin_object(source_pins)},
        {"static_carrier_sha256", pin_object(static_carrier_pins)},
        {"status", json_string(admitted_status)},
    }));
}

Result<IdealizedAuthorityFacts> parse_idealized_source_authority(const JsonValue& document) {
    static constexpr std::array<std::string_view, 9> keys{
        "authority", "domain",        "initial_dry_mass",      "initialization", "model",
        "schema",    "source_sha256", "static_carrier_sha256", "status",
    };
    // The key set comes first, so an extra or missing top-level key is reported before any value
    // is read.
    if (Result<void> r = json_object_with_keys(document, keys, label, KeySetWording::set); !r) return fail(r.error());
    // The fixed order is model, schema, status, then the authority, domain and initialization
    // objects, then source pins, dry mass and static pins. Dry mass comes between the two pin
    // groups, not in key order.
    if (Result<void> r = require_string_field_equals(document, "model", "KZ3", label, FixedTextWording::changed); !r)
        return fail(r.error());
    if (Result<void> r = require_string_field_equals(document, "schema", idealized_source_authority_schema, label,
                                                     FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r =
            require_string_field_equals(document, "status", admitted_status, label, FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_fixed_object(document, "authority", expected_authority(),
                                              "idealized post-step CM1 authority changed");
        !r) {
        return fail(r.error());
    }
    if (Result<void> r =
            require_fixed_object(document, "domain", expected_domain(), "idealized post-step geometry changed");
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_fixed_object(document, "initialization", expected_initialization(),
                                              "idealized post-step initialization controls changed");
        !r) {
        return fail(r.error());
    }
    if (Result<void> r =
            require_pins(document, "source_sha256", source_pins, source_pins_label, "idealized post-step source pin");
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_dry_mass(document); !r) return fail(r.error());
    if (Result<void> r = require_pins(document, "static_carrier_sha256", static_carrier_pins, static_pins_label,
                                      "idealized static carrier pin");
        !r) {
        return fail(r.error());
    }
    // Every member below was read and matched against its pin above.
    const JsonValue& sources = **json_require_key(document, "source_sha256");
    const JsonValue& dry_mass = **json_require_key(document, "initial_dry_mass");
    return IdealizedAuthorityFacts{std::string(*require_string_field(sources, "vorn_library", source_pins_label)),
                                   std::string(*require_string_field(sources, "sounding", source_pins_label)),
                                   std::string(*require_string_field(dry_mass, "mass1_f64_bits", dry_mass_label))};
}

Result<IdealizedSourceAuthority> load_idealized_source_authority(std::string_view path,
                                                                 std::string_view expected_sha256) {
    // The read is capped at 131,072 bytes.
    Result<std::string> bytes = read_bounded_regular_file(path, idealized_source_authority_max_nbytes, label);
    if (!bytes) return fail(std::move(bytes.error()));
    // The caller's digest is checked for form before it is compared, so an upper-case digest gets
    // a form message rather than a mismatch.
    if (Result<void> r = check_sha256_text("expected idealized post-step authority SHA-256", expected_sha256,
                                           Sha256Wording::exactly);
        !r) {
        return fail(r.error());
    }
    // The digest covers the raw bytes, terminator included, so the text with and without its line
    // feed have different digests.
    std::string sha256 = sha256_hex(*bytes);
    if (sha256 != expected_sha256)
        return fail("idealized post-step authority file differs from its independent SHA-256");
    // The terminator is judged only after the digest matches. A CR LF file under the wrong digest
    // is therefore reported as a digest mismatch.
    const Result<std::string_view> text = canonical_part(*bytes);
    if (!text) return fail(text.error());
    const Result<JsonValue> document = read_canonical_json_object(*text, label);
    if (!document) return fail(document.error());
    Result<IdealizedAuthorityFacts> facts = parse_idealized_source_authority(*document);
    if (!facts) return fail(std::move(facts.error()));
    // Keeps the bytes exactly as read and their digest, alongside the facts.
    return IdealizedSourceAuthority{std::move(*bytes), std::move(sha256), std::move(facts->vorn_library_sha256),
                                    std::move(facts->sounding_sha256), std::move(facts->mass1_f64_bits)};
}

}  // namespace child_post_step
