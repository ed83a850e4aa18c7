/*
 * Builds inventory JSON texts for the restart tests from one fixed member map. inventory_text
 * copies the canonical members, applies each change by replacing or erasing a member, and joins
 * the result in the map's key order. carrier_text renders one carrier object with its dtype and
 * name escaped as JSON strings and its shape spliced in as raw text.
 */
#include "restart_test_documents.h"

#include "json/json.h"

std::map<std::string, std::string> inventory_members() {
    return {
        {"carriers", "[" + carrier_text("<f4", "a", "[2,3]") + "," + carrier_text("<f8", "b", "[4]") + "]"},
        {"dt_f64_bits", R"("3fe0000000000000")"},
        {"grid_shape_zyx", "[2,3,4]"},
        {"grid_spacing_m_f64_bits", R"(["4059000000000000","406f400000000000","406f400000000000"])"},
        {"identity_sha256", "\"" + std::string(64, 'a') + "\""},
        {"lane", R"("cartesian")"},
        {"model", R"("KZ3")"},
        {"schema", R"("kz3.cartesian-restart-inventory/v1")"},
        {"source_identity_sha256", "\"" + std::string(64, 'b') + "\""},
    };
}

std::string inventory_text(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> members = inventory_members();
    for (const auto& [key, value] : changes) {
        // An empty value text erases the key, so a test can drop a member without a separate
        // parameter. A change for a key not already present adds it.
        if (value.empty()) {
            members.erase(key);
        } else {
            members[key] = value;
        }
    }
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // Until the first member is written, text holds only the opening brace, so the comma goes
        // only between members.
        if (text.size() > 1) text += ",";
        std::string key_text;
        write_json_string(key, key_text);
        text += key_text + ":" + value;
    }
    return text + "}";
}

std::string carrier_text(std::string_view dtype, std::string_view name, std::string_view shape) {
    std::string dtype_text, name_text;
    write_json_string(dtype, dtype_text);
    write_json_string(name, name_text);
    return R"({"dtype":)" + dtype_text + R"(,"name":)" + name_text + R"(,"shape":)" + std::string(shape) + "}";
}
