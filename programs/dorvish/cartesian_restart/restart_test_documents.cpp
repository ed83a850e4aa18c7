/*
 * Builds the small inputs that the restart tests share. inventory_text starts from the default
 * members and applies overrides, and carrier_text builds the objects that go into a carriers
 * override. small_restart writes the default inventory, the scheduler blob and a 56-byte raw arena
 * into one directory, then fills RestartBuildInputs from those same bytes. oracle_documents
 * expects those files in that directory and an artifact already built at the inputs' output path.
 */
#include "restart_test_documents.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "json/json.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

// Values are raw JSON texts, so string members carry their own quotes and carriers is an array
// text. The two digest members are 64 repeated letters, valid only in form.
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
    // An empty value removes its key, and any other value adds or replaces it. For example,
    // {{"lane", ""}} yields an eight-member object without lane.
    for (const auto& [key, value] : changes) {
        if (value.empty()) {
            members.erase(key);
        } else {
            members[key] = value;
        }
    }
    // Keys come out in std::map order and are escaped, while values are pasted verbatim with no
    // whitespace. The result is canonical only if each value text is.
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // Once the text holds more than the opening brace, a member already precedes this one, so
        // the comma goes only between members.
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
    // dtype, name and shape are in byte order of the keys. shape is pasted raw, for example
    // "[2,3]".
    return R"({"dtype":)" + dtype_text + R"(,"name":)" + name_text + R"(,"shape":)" + std::string(shape) + "}";
}

SmallRestart small_restart(const std::filesystem::path& dir) {
    const std::uint32_t f4_words[6] = {0x3f800000, 0x7fa5a5a5, 0x80000000, 0x007fffff, 0xc0490fdb, 0xffffffff};
    const std::uint64_t f8_words[4] = {0x400921fb54442d18, 0x7ff5a5a5a5a5a5a5, 0x8000000000000000, 0x000fffffffffffff};
    SmallRestart restart;
    // Six 4-byte and four 8-byte words make 24 + 32 = 56 bytes, which are the sizes of carrier a
    // ([2,3] of <f4) and carrier b ([4] of <f8).
    restart.arena.append(reinterpret_cast<const char*>(f4_words), sizeof f4_words);
    restart.arena.append(reinterpret_cast<const char*>(f8_words), sizeof f8_words);
    write_file_bytes(dir / "raw.f32le", restart.arena);
    write_file_bytes(dir / "inventory.json", inventory_text());
    write_file_bytes(dir / "scheduler.json", small_scheduler_text);
    RestartBuildInputs& in = restart.inputs;
    in.raw_arena_path = (dir / "raw.f32le").string();
    in.output_path = (dir / "restart.cm1fcp").string();
    in.raw_sha256 = sha256_hex(restart.arena);
    in.domainlocx_f64_bits = 0x8000000000000000;
    in.domainlocy_f64_bits = 0xc004000000000000;
    in.mass1_f64_bits = 0x3ff0000000000000;
    // The inventory is parsed from the same default text written to inventory.json, so its digest
    // is that file's.
    in.inventory = *parse_restart_inventory(inventory_text());
    in.clock = {3, 0x3fd3333333333334, 0x3fb999999999999a};
    in.physics_step = 3;
    in.solve3_step = 3;
    in.scheduler_bytes = small_scheduler_text;
    return restart;
}

std::vector<std::string> oracle_documents(const std::filesystem::path& dir, const RestartBuildInputs& in) {
    // The oracle takes bit patterns as 16 lower-case hex digits with leading zeros, so
    // 0x8000000000000000 prints as 8000000000000000.
    const auto hex = [](std::uint64_t bits) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        return std::string(text);
    };
    const ProgramRun run = run_python(
        {CARTESIAN_RESTART_ORACLE, "documents", (dir / "inventory.json").string(), (dir / "scheduler.json").string(),
         in.raw_arena_path, in.output_path, std::to_string(in.clock.step), hex(in.clock.model_time_f64_bits),
         hex(in.clock.dt_f64_bits), hex(in.domainlocx_f64_bits), hex(in.domainlocy_f64_bits), hex(in.mass1_f64_bits)});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Splits stdout at each newline. Text after the last newline is dropped, so every returned
    // line was newline-terminated.
    for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    return lines;
}
