/*
 * Tests parse_scheduler_extension: accepted inputs come back byte for byte, each refused input's
 * error starts with the message of the first rule it breaks, and a text of exactly 65,536 bytes
 * passes.
 */
#include "kz3_checkpoint/scheduler_extension.h"

#include <gtest/gtest.h>

#include "kz3_test_fixtures.h"

namespace {

TEST(ParseSchedulerExtension, AcceptsEntryNamesAndValuesOfEveryKind) {
    // Names may start with a digit or '-', and names that merely extend a cadence name, such as
    // mass1_f64x, are allowed; the 128-'z' name sits at the length limit.
    const std::string entries[] = {
        "{}",
        R"({"-lead":null,"0digit":true,"a.b_c-d":[1,{"x":"y"}],"mass1_f64x":-1.5,"next_stage2":"s"})",
        "{\"" + std::string(128, 'z') + "\":{}}",
    };
    for (const std::string& object : entries) {
        SCOPED_TRACE(object);
        const std::string text = scheduler_extension_text(object);
        const Result<std::string> bytes = parse_scheduler_extension(text);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, text);
    }
}

TEST(ParseSchedulerExtension, ReportsTheFirstRuleBroken) {
    struct Case {
        std::string input, message;
    };
    const std::string key_rule = " must use 1..128 lower-case ASCII [a-z0-9._-] characters";
    const std::string long_name(129, 'a');
    // The padding alone is 65,536 bytes, so the wrapped text is over the cap.
    std::string padded = scheduler_extension_text(R"({"pad":")" + std::string(65536, 'p') + "\"}");
    const Case cases[] = {
        {"", "KZ3 scheduler extension length is outside its v1 cap"},
        {padded, "KZ3 scheduler extension length is outside its v1 cap"},
        {"{\"entries\":", "KZ3 scheduler extension is invalid JSON: "},
        {R"({"entries": {},"schema":"x"})", "KZ3 scheduler extension is not canonical JSON"},
        {scheduler_extension_text() + "\n", "KZ3 scheduler extension is not canonical JSON"},
        {R"({"entries":{},"model":"KZ3","schema":"kz3.scheduler-extension/v1"})",
         R"(KZ3 scheduler extension keys are {"entries", "model", "schema"}; expected {"entries", "schema"})"},
        {R"({"entries":{},"schema":"kz3.scheduler-extension/v2"})",
         R"(KZ3 scheduler extension.schema is "kz3.scheduler-extension/v2"; expected "kz3.scheduler-extension/v1")"},
        {R"({"entries":[],"schema":"kz3.scheduler-extension/v1"})",
         "KZ3 scheduler extension.entries: expected a JSON object"},
        {scheduler_extension_text(R"({"":1})"), R"(KZ3 scheduler extension key "")" + key_rule},
        {scheduler_extension_text("{\"" + long_name + "\":1}"),
         "KZ3 scheduler extension key \"" + long_name + "\"" + key_rule},
        {scheduler_extension_text(R"({"Upper":1})"), R"(KZ3 scheduler extension key "Upper")" + key_rule},
        {scheduler_extension_text(R"({"a b":1})"), R"(KZ3 scheduler extension key "a b")" + key_rule},
        {scheduler_extension_text(R"({"a/b":1})"), R"(KZ3 scheduler extension key "a/b")" + key_rule},
        {scheduler_extension_text(R"({"\u00e9":1})"), "KZ3 scheduler extension key \"\xc3\xa9\"" + key_rule},
        {scheduler_extension_text(R"({"mass1_f64":1})"),
         R"(KZ3 scheduler extension key "mass1_f64" collides with typed cadence)"},
        {scheduler_extension_text(R"({"next_stage":1,"zz Z":2})"),
         R"(KZ3 scheduler extension key "next_stage" collides with typed cadence)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<std::string> bytes = parse_scheduler_extension(c.input);
        ASSERT_FALSE(bytes.has_value());
        // A prefix match, since the invalid-JSON message continues with detail after its fixed
        // text.
        EXPECT_TRUE(bytes.error().starts_with(c.message)) << bytes.error();
    }
}

TEST(ParseSchedulerExtension, ExactlyTheCapPasses) {
    const std::string shell = scheduler_extension_text(R"({"pad":""})");
    // Pad by the gap between the cap and an empty-pad shell so the result is exactly 65,536 bytes.
    const std::string text = scheduler_extension_text(R"({"pad":")" + std::string(65536 - shell.size(), 'p') + "\"}");
    ASSERT_EQ(text.size(), 65536u);
    EXPECT_TRUE(parse_scheduler_extension(text).has_value());
}

}  // namespace
