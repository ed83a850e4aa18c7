#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Small documents shared by the kestrine tests.

// A valid operator manifest: 22 operators, each digest the SHA-256 of its name and `salt`.
std::string sample_operator_manifest_text(std::string_view salt = "");

// A valid scheduler extension with the given canonical entries object text.
std::string scheduler_extension_text(std::string_view entries_object = "{}");

// True when python3's json reads the text and writes it back unchanged under sorted keys
// and compact separators. Callers check the peer first (NIMBREL_REQUIRE_PEER).
bool python_json_round_trips(std::string_view text);
