/*
 * Builds the JSON texts that the checkpoint tests use, and asks python3 whether a text is already
 * in canonical form. The texts are assembled by hand with keys in sorted order and no spaces.
 */
#include "kz3_test_fixtures.h"

#include "kz3_checkpoint/operator_manifest.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

std::string sample_operator_manifest_text(std::string_view salt) {
    std::string text = R"({"model":"KZ3","operators":{)";
    bool is_first = true;
    for (const std::string_view name : required_operator_names()) {
        if (!is_first) text += ",";
        is_first = false;
        // Operators are written in the order required_operator_names gives, and each digest is the
        // SHA-256 hex of the name followed by the salt.
        text += "\"" + std::string(name) + "\":\"" + sha256_hex(std::string(name) + std::string(salt)) + "\"";
    }
    return text + R"(},"schema":"kz3.operator-source-manifest/v1"})";
}

std::string scheduler_extension_text(std::string_view entries_object) {
    return R"({"entries":)" + std::string(entries_object) + R"(,"schema":"kz3.scheduler-extension/v1"})";
}

bool python_json_round_trips(std::string_view text) {
    // The script exits 0 only when a compact, sorted-key re-dump equals the input byte for byte.
    // Any other exit, including a parse error, returns false.
    const ProgramRun run =
        run_program("/usr/bin/python3",
                    {"-c",
                     "import sys, json\n"
                     "t = sys.stdin.buffer.read().decode('utf-8')\n"
                     "sys.exit(0 if json.dumps(json.loads(t), sort_keys=True, separators=(',', ':')) == t else 1)\n"},
                    text);
    return run.exit_status == 0;
}
