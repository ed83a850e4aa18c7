/*
 * Table-driven tests for the restart document parsers and loaders. Each refusal table pairs an
 * input, built with the shared document helpers, with the exact message expected. This pins which
 * rule wins when several are broken as well as the wording of each rule. Acceptance tests probe
 * each limit at its edge and check that the exact bytes and their hash are kept. A last test reads
 * real files from a temporary directory, among them a sparse file far past the cap and a symlink,
 * to pin how much a load reads and which files it refuses.
 */
#include "cartesian_restart/restart_inventory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// One refusal case: what labels the trace, bytes is the input, and message is the exact error
// expected.
struct Refusal {
    std::string what;
    std::string bytes;
    std::string message;
};

// Joins the carrier objects into a JSON array. The size test puts a comma before every object but
// the first, since only "[" has been written before the first.
std::string carriers_of(const std::vector<std::string>& objects) {
    std::string text = "[";
    for (const std::string& object : objects)
        text += (text.size() > 1 ? "," : "") + object;
    return text + "]";
}

// Names run from c10000 upward, all six bytes long, so byte order matches numeric order and the
// list is in strict name order. For 4097 carriers the last name is c14096.
std::string many_carriers(std::size_t count) {
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < count; ++i)
        objects.push_back(carrier_text("<f4", "c" + std::to_string(10000 + i), "[1]"));
    return carriers_of(objects);
}

// An inventory of exactly `nbytes` bytes: its one carrier's name takes up the slack.
std::string inventory_of_size(std::size_t nbytes) {
    const std::size_t base = inventory_text({{"carriers", carriers_of({carrier_text("<f4", "", "[1]")})}}).size();
    return inventory_text({{"carriers", carriers_of({carrier_text("<f4", std::string(nbytes - base, 'n'), "[1]")})}});
}

const std::string dt_message = "Cartesian restart inventory dt must be a finite positive step";
const std::string word_message = "a binary64 word must be exactly 16 lower-case hexadecimal characters";
const std::string spacing_message = "Cartesian restart inventory spacing must be finite and positive on every axis";
const std::string key_set_message =
    R"(Cartesian restart inventory keys are {"carriers", "dt_f64_bits", "grid_shape_zyx", "grid_spacing_m_f64_bits", )"
    R"("identity_sha256", "lane", "model", "schema", "source_identity_sha256"}; expected {"carriers", "dt_f64_bits", )"
    R"("grid_shape_zyx", "grid_spacing_m_f64_bits", "identity_sha256", "lane", "model", "schema", "source_identity_sha256")";

// Most cases break one rule at the edge. Several also break a later rule on purpose, for example a
// wrong schema together with a non-string model, to show that the earlier rule is the one
// reported.
std::vector<Refusal> inventory_refusals() {
    const std::string valid = inventory_text();
    const std::string one = carrier_text("<f4", "a", "[1]");
    // Inserts one blank after the comma before "dt_f64_bits". The result is still valid JSON but
    // no longer canonical.
    std::string spaced = valid;
    spaced.insert(spaced.find(",\"dt_f64_bits\"") + 1, " ");
    // The first cases go through the top-level stages in order: length, JSON, canonical bytes,
    // object, key set.
    return {
        {"empty", "", "Cartesian restart inventory length is outside its v1 cap"},
        {"one byte past the cap", inventory_of_size(1048577),
         "Cartesian restart inventory length is outside its v1 cap"},
        {"past the cap and not JSON", std::string(1048577, '{'),
         "Cartesian restart inventory length is outside its v1 cap"},
        {"not JSON", "{\"carriers\":", "Cartesian restart inventory is invalid JSON: unexpected end of JSON"},
        {"a blank after a comma", spaced,
         "Cartesian restart inventory is not canonical JSON; the envelope binds the exact bytes"},
        {"keys out of order and a tenth key", R"({"schema":1,"a":2})",
         "Cartesian restart inventory is not canonical JSON; the envelope binds the exact bytes"},
        {"an array", "[]", "Cartesian restart inventory: expected a JSON object"},
        {"a tenth member", inventory_text({{"extra", "1"}}),
         R"(Cartesian restart inventory keys are {"carriers", "dt_f64_bits", "extra", "grid_shape_zyx", )"
         R"("grid_spacing_m_f64_bits", "identity_sha256", "lane", "model", "schema", "source_identity_sha256"}; )"
         R"(expected {"carriers", "dt_f64_bits", "grid_shape_zyx", "grid_spacing_m_f64_bits", "identity_sha256", )"
         R"("lane", "model", "schema", "source_identity_sha256"})"},
        {"no lane", inventory_text({{"lane", ""}}),
         R"(Cartesian restart inventory keys are {"carriers", "dt_f64_bits", "grid_shape_zyx", )"
         R"("grid_spacing_m_f64_bits", "identity_sha256", "model", "schema", "source_identity_sha256"}; )"
         R"(expected {"carriers", "dt_f64_bits", "grid_shape_zyx", "grid_spacing_m_f64_bits", "identity_sha256", )"
         R"("lane", "model", "schema", "source_identity_sha256"})"},
        {"schema", inventory_text({{"schema", R"("kz3.cartesian-restart-inventory/v2")"}, {"model", "1"}}),
         R"(Cartesian restart inventory.schema is "kz3.cartesian-restart-inventory/v2"; expected )"
         R"("kz3.cartesian-restart-inventory/v1")"},
        {"model before lane", inventory_text({{"model", "1"}, {"lane", R"("polar")"}}),
         "Cartesian restart inventory.model: expected a JSON string"},
        {"lane", inventory_text({{"lane", R"("polar")"}, {"identity_sha256", "1"}}),
         R"(Cartesian restart inventory.lane is "polar"; expected "cartesian")"},
        {"identity in upper case", inventory_text({{"identity_sha256", "\"" + std::string(64, 'A') + "\""}}),
         "Cartesian restart inventory.identity_sha256 must be 64 lower-case hexadecimal characters"},
        {"source identity too short", inventory_text({{"source_identity_sha256", R"("abc")"}, {"grid_shape_zyx", "1"}}),
         "Cartesian restart inventory.source_identity_sha256 must be 64 lower-case hexadecimal characters"},
        {"grid not an array", inventory_text({{"grid_shape_zyx", "{}"}}),
         "Cartesian restart inventory.grid_shape_zyx: expected a JSON array"},
        {"grid of two", inventory_text({{"grid_shape_zyx", "[1,2]"}}),
         "Cartesian restart inventory.grid_shape_zyx must contain 3 values"},
        {"grid extent negative", inventory_text({{"grid_shape_zyx", "[1,-2,3]"}}),
         "Cartesian restart inventory.grid_shape_zyx: expected an unsigned JSON integer"},
        {"grid extent zero", inventory_text({{"grid_shape_zyx", "[1,0,3]"}, {"dt_f64_bits", "1"}}),
         "Cartesian restart inventory grid extents must all be positive"},
        {"dt a number", inventory_text({{"dt_f64_bits", "1"}}),
         "Cartesian restart inventory.dt_f64_bits: expected a JSON string"},
        {"dt zero", inventory_text({{"dt_f64_bits", R"("0000000000000000")"}}), dt_message},
        {"dt negative zero", inventory_text({{"dt_f64_bits", R"("8000000000000000")"}}), dt_message},
        {"dt infinite", inventory_text({{"dt_f64_bits", R"("7ff0000000000000")"}}), dt_message},
        {"dt NaN", inventory_text({{"dt_f64_bits", R"("7ff8000000000001")"}}), dt_message},
        {"dt minus one", inventory_text({{"dt_f64_bits", R"("bff0000000000000")"}}), dt_message},
        {"dt upper case", inventory_text({{"dt_f64_bits", R"("3FE0000000000000")"}, {"grid_spacing_m_f64_bits", "1"}}),
         word_message},
        {"dt of 15 digits", inventory_text({{"dt_f64_bits", R"("3fe000000000000")"}}), word_message},
        {"spacing not an array", inventory_text({{"grid_spacing_m_f64_bits", R"("4059000000000000")"}}),
         "Cartesian restart inventory.grid_spacing_m_f64_bits: expected a JSON array"},
        {"spacing of two", inventory_text({{"grid_spacing_m_f64_bits", R"(["4059000000000000","4059000000000000"])"}}),
         "Cartesian restart inventory spacing must name three axes"},
        {"spacing a number", inventory_text({{"grid_spacing_m_f64_bits", R"(["4059000000000000",100,"x"])"}}),
         "Cartesian restart inventory spacing: expected a JSON string"},
        {"spacing word form", inventory_text({{"grid_spacing_m_f64_bits", R"(["4059000000000000","x","0"])"}}),
         word_message},
        {"spacing zero",
         inventory_text({{"grid_spacing_m_f64_bits", R"(["4059000000000000","0000000000000000","4059000000000000"])"}}),
         spacing_message},
        {"spacing negative",
         inventory_text({{"grid_spacing_m_f64_bits", R"(["c059000000000000","4059000000000000","4059000000000000"])"}}),
         spacing_message},
        {"carriers not an array", inventory_text({{"carriers", "{}"}}),
         "Cartesian restart inventory.carriers: expected a JSON array"},
        {"no carriers", inventory_text({{"carriers", "[]"}}),
         "Cartesian restart inventory declares 0 carriers; v1 admits 1 through 4096"},
        {"4097 carriers", inventory_text({{"carriers", many_carriers(4097)}}),
         "Cartesian restart inventory declares 4097 carriers; v1 admits 1 through 4096"},
        {"carrier not an object", inventory_text({{"carriers", "[[]]"}}),
         "Cartesian restart carrier: expected a JSON object"},
        {"carrier without shape", inventory_text({{"carriers", R"([{"dtype":"<f4","name":"a"}])"}}),
         R"(Cartesian restart carrier keys are {"dtype", "name"}; expected {"dtype", "name", "shape"})"},
        {"name a number", inventory_text({{"carriers", R"([{"dtype":5,"name":5,"shape":[]}])"}}),
         "Cartesian restart carrier.name: expected a JSON string"},
        {"dtype a number", inventory_text({{"carriers", R"([{"dtype":5,"name":"a","shape":[]}])"}}),
         "Cartesian restart carrier.dtype: expected a JSON string"},
        {"dtype before rank", inventory_text({{"carriers", carriers_of({carrier_text("<i4", "a", "[]")})}}),
         R"(Cartesian restart carrier a declares dtype "<i4"; v1 carries little-endian <f4 and <f8 words only)"},
        {"dtype big-endian", inventory_text({{"carriers", carriers_of({carrier_text(">f4", "a", "[1]")})}}),
         R"(Cartesian restart carrier a declares dtype ">f4"; v1 carries little-endian <f4 and <f8 words only)"},
        {"shape not an array", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "a", "3")})}}),
         "Cartesian restart carrier a: expected a JSON array"},
        {"rank 0", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "a", "[]")})}}),
         "Cartesian restart carrier a rank is 0; v1 admits 1 through 7"},
        {"rank 8", inventory_text({{"carriers", carriers_of({carrier_text("<f8", "a", "[1,1,1,1,1,1,1,1]")})}}),
         "Cartesian restart carrier a rank is 8; v1 admits 1 through 7"},
        {"extent a string", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "a", R"([3,"2"])")})}}),
         "Cartesian restart carrier a: expected an unsigned JSON integer"},
        {"zero extent first", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "a", R"([3,0,"x"])")})}}),
         "Cartesian restart carrier a declares a zero extent"},
        {"extent past u64",
         inventory_text({{"carriers", carriers_of({carrier_text("<f4", "a", "[18446744073709551616]")})}}),
         "Cartesian restart carrier a: expected an unsigned 64-bit JSON integer"},
        {"a twice", inventory_text({{"carriers", carriers_of({one, one})}}),
         "Cartesian restart inventory names a twice"},
        {"twice before out of order",
         inventory_text({{"carriers", carriers_of({one, carrier_text("<f4", "b", "[1]"), one})}}),
         "Cartesian restart inventory names a twice"},
        {"b before a", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "b", "[1]"), one})}}),
         "Cartesian restart inventory carriers must be listed in strict name order"},
        {"ab before a_b",
         inventory_text(
             {{"carriers", carriers_of({carrier_text("<f4", "ab", "[1]"), carrier_text("<f4", "a_b", "[1]")})}}),
         "Cartesian restart inventory carriers must be listed in strict name order"},
        // Names are any JSON string here; one holding a control character is shown quoted,
        // so the refusal stays one line and no escape sequence reaches the terminal.
        {"line feed in a name", inventory_text({{"carriers", carriers_of({carrier_text("<i4", "a\nb", "[1]")})}}),
         R"(Cartesian restart carrier "a\nb" declares dtype "<i4"; v1 carries little-endian <f4 and <f8 words only)"},
        {"escape in a name", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "\x1b[2Jx", "[]")})}}),
         R"(Cartesian restart carrier "\u{1b}[2Jx" rank is 0; v1 admits 1 through 7)"},
        {"C1 control in a name", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "x\xc2\x9b", "[0]")})}}),
         R"(Cartesian restart carrier "x\u{9b}" declares a zero extent)"},
        {"DEL in a name", inventory_text({{"carriers", carriers_of({carrier_text("<f4", "x\x7f", "[\"1\"]")})}}),
         R"(Cartesian restart carrier "x\u{7f}": expected an unsigned JSON integer)"},
        {"tab in a repeated name",
         inventory_text(
             {{"carriers", carriers_of({carrier_text("<f4", "a\tb", "[1]"), carrier_text("<f4", "a\tb", "[1]")})}}),
         R"(Cartesian restart inventory names "a\tb" twice)"},
        {"quote and non-ASCII stand as written",
         inventory_text({{"carriers", carriers_of({carrier_text("<f2", "q\"\xc3\xa9", "[1]")})}}),
         "Cartesian restart carrier q\"\xc3\xa9 declares dtype \"<f2\"; v1 carries little-endian <f4 and <f8 words "
         "only"},
    };
}

TEST(ParseRestartInventory, ReportsTheFirstRuleBrokenInOrder) {
    for (const Refusal& r : inventory_refusals()) {
        SCOPED_TRACE(r.what);
        const Result<RestartInventory> parsed = parse_restart_inventory(r.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), r.message);
    }
}

// Every input here sits on a limit and must be accepted, with its bytes and hash kept exactly. The
// limits are: exactly 1048576 bytes, 4096 carriers, a dt word of 1 (non-zero, sign and exponent
// clear), a spacing word with exponent bits 0x7fe, and rank 7.
TEST(ParseRestartInventory, AcceptsTheEdgesOfEveryRule) {
    const std::string valid = inventory_text();
    const std::vector<std::string> accepted = {
        valid,
        inventory_of_size(1048576),
        inventory_text({{"carriers", many_carriers(4096)}}),
        inventory_text({{"dt_f64_bits", R"("0000000000000001")"}}),
        inventory_text({{"grid_spacing_m_f64_bits", R"(["0000000000000001","7fefffffffffffff","3ff0000000000000"])"}}),
        inventory_text({{"carriers", carriers_of({carrier_text("<f8", "a", "[1,2,3,4,5,6,7]")})}}),
        inventory_text(
            {{"carriers", carriers_of({carrier_text("<f4", "a", "[1]"), carrier_text("<f4", "a.b", "[1]"),
                                       carrier_text("<f4", "a_b", "[1]"), carrier_text("<f4", "ab", "[1]")})}}),
        // The contract, not the inventory, holds carrier names to the name rule.
        inventory_text({{"carriers", carriers_of({carrier_text("<f4", "", "[1]"), carrier_text("<f4", "Th", "[1]")})}}),
    };
    for (const std::string& bytes : accepted) {
        SCOPED_TRACE(bytes.substr(0, 120));
        const Result<RestartInventory> parsed = parse_restart_inventory(bytes);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->bytes, bytes);
        EXPECT_EQ(parsed->sha256, sha256_hex(bytes));
    }
}

// The expected values come from the default document that inventory_text builds; carriers come
// back in their listed order, with dtype and shape decoded.
TEST(ParseRestartInventory, KeepsWhatLaterStepsRead) {
    const Result<RestartInventory> parsed = parse_restart_inventory(inventory_text());
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->identity_sha256, std::string(64, 'a'));
    EXPECT_EQ(parsed->source_identity_sha256, std::string(64, 'b'));
    EXPECT_EQ(parsed->grid_shape_zyx, (std::array<std::uint64_t, 3>{2, 3, 4}));
    ASSERT_EQ(parsed->carriers.size(), 2u);
    EXPECT_EQ(parsed->carriers[0].name, "a");
    EXPECT_EQ(parsed->carriers[0].dtype, RestartDtype::f4);
    EXPECT_EQ(parsed->carriers[0].shape, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(parsed->carriers[1].name, "b");
    EXPECT_EQ(parsed->carriers[1].dtype, RestartDtype::f8);
    EXPECT_EQ(parsed->carriers[1].shape, (std::vector<std::uint64_t>{4}));
}

// Builds a blob around the given entries, with its two keys already in canonical order.
std::string scheduler_text(std::string_view entries) {
    return R"({"entries":)" + std::string(entries) + R"(,"schema":"kz3.cartesian-restart-scheduler/v1"})";
}

// A scheduler blob of exactly `nbytes` bytes: one entry's string value takes up the slack.
std::string scheduler_of_size(std::size_t nbytes) {
    const std::size_t base = scheduler_text(R"({"pad":""})").size();
    return scheduler_text(R"({"pad":")" + std::string(nbytes - base, 'p') + "\"}");
}

TEST(ParseSchedulerBlob, ReportsTheFirstRuleBrokenInOrder) {
    const std::string key_message = " must use 1..128 [a-z0-9._-] characters";
    // The "schema" case gives entries the value 5, which shows the schema is refused before
    // entries is checked. The control-key case writes an escaped newline, which the parser
    // decodes, and the refusal shows it quoted.
    const Refusal refusals[] = {
        {"empty", "", "Cartesian restart scheduler blob length is outside its v1 cap"},
        {"one byte past the cap", scheduler_of_size(1048577),
         "Cartesian restart scheduler blob length is outside its v1 cap"},
        {"not JSON", "{", "Cartesian restart scheduler is invalid JSON: object key is not a string at offset 1"},
        {"a blank", R"({"entries": {},"schema":"kz3.cartesian-restart-scheduler/v1"})",
         "Cartesian restart scheduler blob is not canonical JSON"},
        {"keys out of order", R"({"schema":"kz3.cartesian-restart-scheduler/v1","entries":{}})",
         "Cartesian restart scheduler blob is not canonical JSON"},
        {"a string", R"("entries")", "Cartesian restart scheduler: expected a JSON object"},
        {"only entries", R"({"entries":{}})",
         R"(Cartesian restart scheduler keys are {"entries"}; expected {"entries", "schema"})"},
        {"schema", R"({"entries":5,"schema":"kz3.cartesian-restart-scheduler/v0"})",
         R"(Cartesian restart scheduler.schema is "kz3.cartesian-restart-scheduler/v0"; expected )"
         R"("kz3.cartesian-restart-scheduler/v1")"},
        {"entries an array", scheduler_text("[]"), "Cartesian restart scheduler.entries: expected a JSON object"},
        {"upper-case key", scheduler_text(R"({"Step":1})"), R"(Cartesian restart scheduler key "Step")" + key_message},
        {"empty key", scheduler_text(R"({"":1})"), R"(Cartesian restart scheduler key "")" + key_message},
        {"key of 129", scheduler_text("{\"" + std::string(129, 'k') + "\":1}"),
         "Cartesian restart scheduler key \"" + std::string(129, 'k') + "\"" + key_message},
        {"control in a key", scheduler_text(R"({"a\n":1})"), R"(Cartesian restart scheduler key "a\n")" + key_message},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const Result<std::string> parsed = parse_scheduler_blob(r.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), r.message);
    }
}

// Values inside entries are never examined, so nested keys in upper case, floats, null and
// negative numbers all pass, and the bytes come back unchanged.
TEST(ParseSchedulerBlob, KeepsTheExactBytesAndLooksAtNoValue) {
    const std::string accepted[] = {
        scheduler_text("{}"),
        scheduler_of_size(1048576),
        scheduler_text("{\"" + std::string(128, 'k') + "\":null}"),
        scheduler_text(R"({"a-b":{"Nested":[1,2.5,null]},"a.b":false,"a_0":-3})"),
    };
    for (const std::string& bytes : accepted) {
        SCOPED_TRACE(bytes.substr(0, 80));
        const Result<std::string> parsed = parse_scheduler_blob(bytes);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, bytes);
    }
}

// A sparse file far past the cap: reading it whole would try to hold all of it.
void make_sparse(const std::filesystem::path& path, off_t nbytes) {
    // truncate extends the file to nbytes without writing data, so it takes little disk space yet
    // reports a huge size.
    write_file_bytes(path, "{");
    ASSERT_EQ(::truncate(path.c_str(), nbytes), 0);
}

TEST(LoadRestartInventory, ReadsNoMoreThanOneBytePastTheCap) {
    TempDir dir;
    write_file_bytes(dir / "ok.json", inventory_text());
    // 64 shifted left by 30 is 64 GiB, far past anything the loader should try to read.
    make_sparse(dir / "huge.json", off_t{64} << 30);
    write_file_bytes(dir / "cap.json", inventory_of_size(1048576));
    write_file_bytes(dir / "past.json", inventory_of_size(1048577));
    write_file_bytes(dir / "empty.json", "");
    EXPECT_TRUE(load_restart_inventory((dir / "ok.json").string()).has_value());
    EXPECT_TRUE(load_restart_inventory((dir / "cap.json").string()).has_value());
    // The huge file, one byte past the cap and empty all fail by length, so the reader stops at
    // cap + 1 bytes and leaves the verdict to the parser.
    for (const char* name : {"huge.json", "past.json", "empty.json"}) {
        SCOPED_TRACE(name);
        const Result<RestartInventory> loaded = load_restart_inventory((dir / name).string());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "Cartesian restart inventory length is outside its v1 cap");
    }
    // A symlink to a valid inventory is refused by the file reader before any parsing happens.
    std::filesystem::create_symlink(dir / "ok.json", dir / "link.json");
    const Result<RestartInventory> linked = load_restart_inventory((dir / "link.json").string());
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "I/O error: restart inventory must be a regular non-symlink file");

    // The scheduler blob is read the same way but judged later, by the build.
    const Result<std::string> prefix = read_scheduler_blob_file((dir / "huge.json").string());
    ASSERT_TRUE(prefix.has_value()) << prefix.error();
    // The read stops at exactly cap + 1 bytes, and parsing that prefix then gives the length
    // refusal.
    EXPECT_EQ(prefix->size(), 1048577u);
    EXPECT_EQ(parse_scheduler_blob(*prefix).error(), "Cartesian restart scheduler blob length is outside its v1 cap");
}

}  // namespace
