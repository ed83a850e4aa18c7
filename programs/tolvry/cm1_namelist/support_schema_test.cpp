/*
 * Tests for the support schema. They cover the compiled text's digest and counts, reproducing it
 * byte for byte with the Python generator, and the error message for each kind of damage in check
 * order. They also check that the decoded table has its groups in byte order with the expected
 * field types.
 */
#include "cm1_namelist/support_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Replaces only the first occurrence of from. If from is absent, the test fails and the text comes
// back unchanged, so a damage case can never quietly test the undamaged schema.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

TEST(SupportSchema, CompiledTextHasItsDigestAndCounts) {
    EXPECT_EQ(sha256_hex(compiled_support_schema_text), support_schema_sha256);
    EXPECT_TRUE(verify_support_schema().has_value());
    // The keys appear in byte order (core_fields, fields, groups, restart_write_arguments), as the
    // canonical form requires.
    EXPECT_NE(compiled_support_schema_text.find(
                  "\"counts\":{\"core_fields\":341,\"fields\":583,\"groups\":25,\"restart_write_arguments\":290}"),
              std::string_view::npos);
}

TEST(SupportSchema, GeneratorReproducesTheCompiledText) {
    NIMBREL_REQUIRE_PYTHON();
    // Any output other than exactly the compiled bytes fails the test, including a difference in
    // whitespace or a trailing line feed.
    const ProgramRun run = run_python({TOLVRY_SCHEMA_GENERATOR, "--print"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(run.out == compiled_support_schema_text);
}

TEST(SupportSchema, RefusesADamagedText) {
    const std::string text(compiled_support_schema_text);
    // A one-byte change with the original expected digest is caught by the digest check, before
    // any parsing.
    const std::string one_byte_off = replaced(text, "\"model\":\"CM1\"", "\"model\":\"CM2\"");
    EXPECT_EQ(verify_support_schema_text(one_byte_off, support_schema_sha256).error(),
              "compiled CM1 support schema SHA-256 is " + sha256_hex(one_byte_off) + "; expected " +
                  std::string(support_schema_sha256));
    // Past the digest check (each text carries its own digest), the later checks in order.
    struct Damage {
        std::string text;
        std::string message;
    };
    const Damage damages[] = {
        {text.substr(0, text.size() - 1),
         "compiled CM1 support schema is invalid JSON: expected JSON byte ',' at offset 110543"},
        {replaced(text, "{\"authority\"", "{ \"authority\""), "compiled CM1 support schema is not canonical JSON"},
        {replaced(text, "configuration-support/v1\"}", "configuration-support/v2\"}"),
         "CM1 support schema.schema is \"kz3.cm1-r21.1-configuration-support/v2\"; expected "
         "\"kz3.cm1-r21.1-configuration-support/v1\""},
        {replaced(text, "\"counts\"", "\"count\""), "CM1 support schema counts: missing JSON key \"counts\""},
        {replaced(text, "\"groups\":25", "\"groups\":\"25\""),
         "CM1 support schema count groups: expected an unsigned JSON integer"},
        {replaced(text, "\"fields\":583", "\"fields\":584"), "CM1 support schema count fields is 584; expected 583"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.message);
        // Each damaged text is paired with its own digest, so the check reaches the stage that
        // each damage targets.
        const Result<void> verified = verify_support_schema_text(d.text, sha256_hex(d.text));
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), d.message);
    }
    const std::string unknown_type = replaced(text, "\"type\":\"integer\"", "\"type\":\"int\"");
    // A type name is checked only during decoding, so this case goes through
    // decode_support_field_table_text rather than the verify function.
    EXPECT_EQ(decode_support_field_table_text(unknown_type, sha256_hex(unknown_type)).error(),
              "CM1 support schema contains unknown field type \"int\"");
}

TEST(SupportSchema, DecodesTwentyFiveGroupsInByteOrder) {
    const Result<SupportFieldTable> table = decode_support_field_table();
    ASSERT_TRUE(table.has_value()) << table.error();
    std::string order;
    std::size_t fields = 0;
    std::vector<std::string> real64_fields;
    for (const auto& [group, members] : *table) {
        order += group + " ";
        fields += members.size();
        for (const auto& [name, type] : members) {
            if (type == NamelistFieldType::real64) real64_fields.push_back(group + "." + name);
        }
    }
    // Group names compare as bytes, not as numbers, so "param10" sorts before "param2".
    // "nssl2mom_params" sorts before "nssl_mp_params" because '2' comes before '_' in byte order.
    EXPECT_EQ(order,
              "logging nssl2mom_params nssl_mp_params param0 param1 param10 param11 param12 param13 param14 param15 "
              "param16 param17 param18 param19 param2 param20 param21 param3 param4 param5 param6 param7 param8 "
              "param9 ");
    EXPECT_EQ(fields, 583u);
    EXPECT_EQ(real64_fields, (std::vector<std::string>{"param1.prclfrq", "param1.rstfrq", "param1.statfrq",
                                                       "param1.tapfrq", "param14.diagfrq", "param15.azimavgfrq"}));
    // "infall" is present in two groups with the same type; the table keys fields per group, so
    // both entries survive.
    EXPECT_EQ(table->at("nssl_mp_params").at("infall"), NamelistFieldType::integer);
    EXPECT_EQ(table->at("nssl2mom_params").at("infall"), NamelistFieldType::integer);
}

}  // namespace
