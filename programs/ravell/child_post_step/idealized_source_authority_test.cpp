/*
 * Tests the loader against the one accepted text. Each case writes its text to AUTHORITY.json in a
 * temporary directory and loads it under the text's own digest unless the case gives another. The
 * tables pair a text or a change with its exact message, covering the file checks, the digest's
 * form and match, the terminator, canonical form and each object's single message in the fixed
 * check order. A changed document is made by parsing the accepted text, editing the tree and
 * writing it canonically again, so it differs only where the edit is.
 */
#include "child_post_step/idealized_source_authority.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "deployment/pins.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// Built once from this build's pins.
const std::string accepted = idealized_source_authority_text();

// On a missing key it records a test failure and returns the object itself, so the caller's write
// still has a target.
JsonValue& member(JsonValue& object, std::string_view key) {
    for (JsonMember& m : object.members) {
        if (m.key == key) return m.value;
    }
    ADD_FAILURE() << "no member " << key;
    return object;
}

// The accepted document with one change, written canonically.
std::string changed(const std::function<void(JsonValue&)>& change) {
    // The accepted text is assumed to parse, since the loader accepts it.
    JsonValue document = *parse_canonical_json(accepted);
    change(document);
    return json_to_canonical_string(document);
}

Result<IdealizedSourceAuthority> load_text(const TempDir& dir, std::string_view text,
                                           std::string expected_sha256 = "") {
    // Removing first clears whatever an earlier case left at the path before the new bytes are
    // written.
    const std::filesystem::path path = dir / "AUTHORITY.json";
    std::filesystem::remove_all(path);
    write_file_bytes(path, text);
    // An empty expected digest means the digest of the text, so only the content is under test.
    return load_idealized_source_authority(path.string(), expected_sha256.empty() ? sha256_hex(text) : expected_sha256);
}

TEST(LoadIdealizedSourceAuthority, AcceptsTheOneTextWithOrWithoutOneLineFeed) {
    TempDir dir;
    // Both forms load, and `bytes` keeps the line feed when there is one.
    for (const std::string& text : {accepted, accepted + "\n"}) {
        SCOPED_TRACE(text.size());
        const Result<IdealizedSourceAuthority> authority = load_text(dir, text);
        ASSERT_TRUE(authority.has_value()) << authority.error();
        EXPECT_EQ(authority->bytes, text);
        EXPECT_EQ(authority->sha256, sha256_hex(text));
        EXPECT_EQ(authority->vorn_library_sha256, deployment_pins::idealized_source_vorn_library_sha256);
        EXPECT_EQ(authority->sounding_sha256, deployment_pins::idealized_source_sounding_sha256);
        EXPECT_EQ(authority->mass1_f64_bits, deployment_pins::idealized_initial_mass1_f64_bits);
    }
    // Each form is admitted under its own digest only.
    const Result<IdealizedSourceAuthority> other = load_text(dir, accepted + "\n", sha256_hex(accepted));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "idealized post-step authority file differs from its independent SHA-256");
}

TEST(LoadIdealizedSourceAuthority, ChecksTheFileItsPinAndItsTerminatorInOrder) {
    TempDir dir;
    const std::string missing = (dir / "missing.json").string();
    // The 64 upper-case letters are a malformed digest, yet the missing file is reported first.
    const Result<IdealizedSourceAuthority> absent = load_idealized_source_authority(missing, std::string(64, 'A'));
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), "could not inspect idealized post-step authority " + missing +
                                  ": No such file or directory (os error 2)");
    // The link exists before its target is written. Even a link to the accepted text under its
    // right digest is refused.
    std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
    write_file_bytes(dir / "target.json", accepted);
    const Result<IdealizedSourceAuthority> linked =
        load_idealized_source_authority((dir / "link.json").string(), sha256_hex(accepted));
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "idealized post-step authority is not a bounded regular file");

    const std::string not_bounded = "idealized post-step authority is not a bounded regular file";
    const std::string bad_terminator = "idealized post-step authority has a noncanonical terminator";
    const struct {
        std::string_view what;
        std::string text;
        std::string expected_sha256;  // empty: the digest of the text
        std::string message;
    } cases[] = {
        {"131,073 bytes", std::string(131073, ' '), "", not_bounded},
        {"upper-case pin", accepted, std::string(64, 'A'),
         "expected idealized post-step authority SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"wrong pin before the terminator", accepted + "\r\n", sha256_hex(accepted),
         "idealized post-step authority file differs from its independent SHA-256"},
        {"CR LF", accepted + "\r\n", "", bad_terminator},
        {"two LFs", accepted + "\n\n", "", bad_terminator},
        {"CR", accepted + "\r", "", bad_terminator},
        {"one LF alone", "\n", "", "idealized post-step authority: unexpected end of JSON"},
        {"131,072 blanks", std::string(131072, ' '), "", "idealized post-step authority: unexpected end of JSON"},
        {"an array", "[]", "", "idealized post-step authority: expected a JSON object"},
        {"a blank after the object", accepted + " ", "", "idealized post-step authority is not canonical JSON"},
    };
    // 131,073 blanks are over the cap. 131,072 blanks fit and reach the JSON reader as having no
    // value. "\n" alone becomes empty text after the one line feed is removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<IdealizedSourceAuthority> authority = load_text(dir, c.text, c.expected_sha256);
        ASSERT_FALSE(authority.has_value());
        EXPECT_EQ(authority.error(), c.message);
    }
}

// One row a refusal: each object reports its own single message, whatever inside it differs.
TEST(LoadIdealizedSourceAuthority, ReportsOneMessagePerObjectInTheFixedOrder) {
    // The form message suffix, placed after the context of the field at fault.
    const std::string hex_message = " must be exactly 64 lower-case hexadecimal characters";
    // Returns a change that sets one nested member to a string. It captures by copy, so the change
    // outlives the call.
    const auto set_text = [](std::string_view object, std::string_view key, std::string value) {
        return [=](JsonValue& d) { member(member(d, object), key) = json_string(value); };
    };
    const struct {
        std::string_view what;
        std::function<void(JsonValue&)> change;
        std::string message;
    } cases[] = {
        {"a tenth key", [](JsonValue& d) { json_object_add(d, "extra", json_null()); },
         "idealized post-step authority keys are {\"authority\", \"domain\", \"extra\", \"initial_dry_mass\", "
         "\"initialization\", \"model\", \"schema\", \"source_sha256\", \"static_carrier_sha256\", \"status\"}; "
         "expected {\"authority\", \"domain\", \"initial_dry_mass\", \"initialization\", \"model\", \"schema\", "
         "\"source_sha256\", \"static_carrier_sha256\", \"status\"}"},
        {"model a number", [](JsonValue& d) { member(d, "model") = json_u64(3); },
         "idealized post-step authority.model: expected a JSON string"},
        {"model", [](JsonValue& d) { member(d, "model") = json_string("kz3"); },
         "idealized post-step authority.model changed"},
        {"schema", [](JsonValue& d) { member(d, "schema") = json_string("x"); },
         "idealized post-step authority.schema changed"},
        {"status with a blank", [](JsonValue& d) { member(d, "status").text += " "; },
         "idealized post-step authority.status changed"},
        {"tarball", set_text("authority", "tarball_sha256", std::string(64, '0')),
         "idealized post-step CM1 authority changed"},
        {"spacing 200, 50, 50",
         [](JsonValue& d) {
             // Swapping the first and last spacing reorders the list. The geometry is still
             // reported with its one message.
             auto& spacing = member(member(d, "domain"), "spacing_m_f64_bits").elements;
             std::swap(spacing.front(), spacing.back());
         },
         "idealized post-step geometry changed"},
        {"shape as strings",
         [](JsonValue& d) {
             // Each extent becomes a string of the same digits. The number-to-string change alone
             // alters the canonical text.
             for (JsonValue& extent : member(member(d, "domain"), "domain_shape_zyx").elements) {
                 extent = json_string(extent.text);
             }
         },
         "idealized post-step geometry changed"},
        {"relative humidity kept",
         [](JsonValue& d) {
             member(member(member(d, "initialization"), "warm_bubble"), "maintain_relative_humidity") = json_bool(true);
         },
         "idealized post-step initialization controls changed"},
        {"irst 1", [](JsonValue& d) { member(member(d, "initialization"), "irst") = json_u64(1); },
         "idealized post-step initialization controls changed"},
        {"source pins an array", [](JsonValue& d) { member(d, "source_sha256") = json_array(); },
         "idealized post-step source pins: expected a JSON object"},
        {"a source pin missing",
         [](JsonValue& d) {
             // The set message lists the six pins that remain against the seven required.
             std::erase_if(member(d, "source_sha256").members, [](const JsonMember& m) { return m.key == "sounding"; });
         },
         "idealized post-step source pins keys are {\"cm1_init3d_f\", \"cm1_param_f\", \"python_zero_disk_bridge\", "
         "\"vorn_idealized_ffi\", \"vorn_idealized_initialization\", \"vorn_library\"}; expected {\"cm1_init3d_f\", "
         "\"cm1_param_f\", \"python_zero_disk_bridge\", \"sounding\", \"vorn_idealized_ffi\", "
         "\"vorn_idealized_initialization\", \"vorn_library\"}"},
        {"an upper-case source pin", set_text("source_sha256", "cm1_param_f", std::string(64, 'A')),
         "idealized post-step source pins.cm1_param_f" + hex_message},
        {"a source pin a number", [](JsonValue& d) { member(member(d, "source_sha256"), "sounding") = json_u64(1); },
         "idealized post-step source pins.sounding: expected a JSON string"},
        {"two source pins changed",
         [=](JsonValue& d) {
             // Both pins change, but vorn_idealized_ffi comes before sounding in the pin table, so
             // it is the one reported.
             set_text("source_sha256", "sounding", std::string(64, '1'))(d);
             set_text("source_sha256", "vorn_idealized_ffi", std::string(64, '2'))(d);
         },
         "idealized post-step source pin vorn_idealized_ffi changed"},
        {"mass1", set_text("initial_dry_mass", "mass1_f64_bits", "3ff0000000000000"),
         "idealized initial dry mass.mass1_f64_bits changed"},
        {"mass1 digest", set_text("initial_dry_mass", "mass1_f64_le_sha256", std::string(64, '0')),
         "idealized initial dry mass.mass1_f64_le_sha256 changed"},
        {"source order", set_text("initial_dry_mass", "source_order", "binary64"),
         "idealized initial dry mass.source_order changed"},
        {"a fourth dry mass key",
         [](JsonValue& d) { json_object_add(member(d, "initial_dry_mass"), "kg", json_u64(1)); },
         "idealized initial dry mass keys are {\"kg\", \"mass1_f64_bits\", \"mass1_f64_le_sha256\", \"source_order\"}; "
         "expected {\"mass1_f64_bits\", \"mass1_f64_le_sha256\", \"source_order\"}"},
        {"static pins empty", [](JsonValue& d) { member(d, "static_carrier_sha256") = json_object(); },
         "idealized static carrier pins keys are {}; expected {\"terrain_msl\", \"total_geopotential_zf\", \"zf\"}"},
        {"an upper-case static pin", set_text("static_carrier_sha256", "terrain_msl", std::string(64, 'B')),
         "idealized static carrier pins.terrain_msl" + hex_message},
        {"a static pin changed", set_text("static_carrier_sha256", "zf", std::string(64, '3')),
         "idealized static carrier pin zf changed"},
    };
    // One directory serves every case, and load_text replaces the file each time.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<IdealizedSourceAuthority> authority = load_text(dir, changed(c.change));
        ASSERT_FALSE(authority.has_value());
        EXPECT_EQ(authority.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
