/*
 * Tests the JSON string escaper and the canonical writer, first against fixed expected texts and
 * then against a Python json-module peer script run as a child process. The table tests call
 * write_json_string through written_string and compare whole outputs, using utf8 to build
 * multi-byte input. The peer tests go both ways. In one, the script generates canonical and
 * loosely spelled documents, and each must parse and write back to the same canonical bytes, even
 * after its members are shuffled. In the other, random values are built here and written both
 * canonically and in a hex form that needs no escapes, and the script compares the two.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "test_support/test_support.h"

namespace {

// Encodes one code point as UTF-8 by its length class. For example, U+00E9 takes the two-byte
// branch, giving 0xc0|(0xe9>>6) = 0xc3 and 0x80|(0xe9&0x3f) = 0xa9. No range check is made;
// callers here pass only values up to U+10FFFF outside the surrogate range.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out += {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
    } else if (cp < 0x10000) {
        out += {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
                static_cast<char>(0x80 | (cp & 0x3f))};
    } else {
        out += {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
    }
    return out;
}

// Wraps the appending writer so each case starts from an empty buffer; the result includes the
// surrounding quotes.
std::string written_string(std::string_view text) {
    std::string out;
    write_json_string(text, out);
    return out;
}

TEST(WriteJsonString, EscapesEverythingOutsidePrintableAscii) {
    const struct {
        std::string text;
        std::string_view written;
    } cases[] = {
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {" /~azAZ09", R"(" /~azAZ09")"},
        {"\x7f", R"("\u007f")"},
        {utf8(0x80) + utf8(0xe9) + utf8(0x7ff), R"("\u0080\u00e9\u07ff")"},
        {utf8(0x2028) + utf8(0xfeff) + utf8(0xffff), R"("\u2028\ufeff\uffff")"},
        {utf8(0x10000) + utf8(0x1f600) + utf8(0x10ffff), R"("\ud800\udc00\ud83d\ude00\udbff\udfff")"},
        // Built texts that are not UTF-8: one U+FFFD for each maximal invalid subpart.
        {"a\xff"
         "b\xe2\x82"
         "c\xf0\x9f",
         R"("a\ufffdb\ufffdc\ufffd")"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the expected text so the failing case can be found in the table.
        SCOPED_TRACE(c.written);
        EXPECT_EQ(written_string(c.text), c.written);
    }
}

// Keys are added in unsorted order and include the empty key, the DEL byte and multi-byte
// characters. The writer orders them by raw bytes, so "" comes first and uppercase "Z" precedes
// every lowercase key.
TEST(WriteCanonicalJson, SortsMembersByKeyBytesAndKeepsTheStoredOrder) {
    JsonValue object = json_object();
    for (const std::string& key : {std::string("b"), std::string("ab"), std::string("a"), std::string(""),
                                   utf8(0x1f600), utf8(0xff61), std::string("\x7f"), std::string("Z")}) {
        json_object_add(object, key, json_null());
    }
    // Byte order is code point order: U+FF61 before U+1F600, unlike UTF-16 unit order.
    EXPECT_EQ(json_to_canonical_string(object),
              R"({"":null,"Z":null,"a":null,"ab":null,"b":null,"\u007f":null,"\uff61":null,"\ud83d\ude00":null})");
    // Writing leaves the stored order untouched: the first member is still the first one added.
    EXPECT_EQ(object.members[0].key, "b");

    // Builders may repeat a key; the sort is stable.
    const JsonValue repeated = json_object({{"b", json_u64(1)}, {"a", json_u64(2)}, {"b", json_u64(3)}});
    // Equal keys keep their insertion order, so b:1 is written before b:3.
    EXPECT_EQ(json_to_canonical_string(repeated), R"({"a":2,"b":1,"b":3})");

    const JsonValue nested = json_array({json_bool(true), json_bool(false), json_array(), json_object(),
                                         json_object({{"y", json_string("\n")}, {"x", json_i64(-7)}})});
    // write_canonical_json appends rather than replacing, so the prefix survives. The nested
    // object is sorted too, putting x before y.
    std::string out = "prefix:";
    write_canonical_json(nested, out);
    EXPECT_EQ(out, R"(prefix:[true,false,[],{},{"x":-7,"y":"\n"}])");
}

// ---- python3's json module as the peer ----

std::string oracle_path() { return source_path("lib/json/json_python_oracle.py").string(); }

// getline drops each newline and yields no empty entry after a trailing newline, so 600 two-line
// documents give exactly 1200 entries.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Shuffles member order at every depth, including objects nested inside arrays. Scalars have no
// members or elements, so the recursion ends there.
void shuffle_members(JsonValue& value, std::mt19937_64& rng) {
    std::shuffle(value.members.begin(), value.members.end(), rng);
    for (JsonMember& member : value.members)
        shuffle_members(member.value, rng);
    for (JsonValue& element : value.elements)
        shuffle_members(element, rng);
}

TEST(JsonPythonPeer, ReadsPythonDocumentsAndWritesThemBackByteForByte) {
    NIMBREL_REQUIRE_PYTHON();
    // The generate mode takes a fixed seed and a document count of 600, and must print canonical
    // and loose lines in pairs.
    const ProgramRun run = run_python({oracle_path(), "generate", "20250611", "600"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    // 600 documents times two lines each.
    ASSERT_EQ(lines.size(), 1200u);
    // A fixed seed keeps the shuffles reproducible from run to run.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const std::string& canonical = lines[i];
        const std::string& loose = lines[i + 1];
        SCOPED_TRACE(canonical);
        const Result<JsonValue> parsed = parse_canonical_json(canonical);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(json_to_canonical_string(*parsed), canonical);
        // The loose spelling must parse as well and reach the same canonical text.
        Result<JsonValue> loose_parsed = parse_canonical_json(loose);
        ASSERT_TRUE(loose_parsed.has_value()) << loose_parsed.error();
        EXPECT_EQ(json_to_canonical_string(*loose_parsed), canonical);
        // Shuffling after the parse shows that the output order comes from sorting and not from
        // the order in which members were read.
        shuffle_members(*loose_parsed, rng);
        EXPECT_EQ(json_to_canonical_string(*loose_parsed), canonical);
    }
}

// Characters drawn from every range the escapes treat differently.
char32_t random_code_point(std::mt19937_64& rng) {
    static constexpr char32_t specials[] = {0x00, 0x08, 0x09, 0x0a, 0x0b, 0x0c,   0x0d,   0x1f,   0x22,
                                            0x2f, 0x5c, 0x7f, 0x80, 0xff, 0x2028, 0xfeff, 0xff61, 0xffff};
    const auto pick = [&rng](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    // Five equally likely classes: printable ASCII, hand-picked escape and boundary cases, and the
    // two-, three- and four-byte UTF-8 ranges.
    switch (pick(0, 4)) {
        case 0:
            return pick(0x20, 0x7e);
        case 1:
            return specials[pick(0, std::size(specials) - 1)];
        case 2:
            return pick(0x80, 0x7ff);
        case 3: {
            // Draws from the three-byte range minus the 2048 surrogates. Values from 0xd800 up are
            // shifted by 0x800, so 0xd800 maps to 0xe000 and 0xf7ff to 0xffff, and no surrogate is
            // ever produced.
            const char32_t cp = pick(0x800, 0xf7ff);
            return cp < 0xd800 ? cp : cp + 0x800;
        }
        default:
            return pick(0x10000, 0x10ffff);
    }
}

std::string random_text(std::mt19937_64& rng, int max_chars) {
    std::string text;
    // The length is between zero and max_chars code points, counted in characters rather than
    // bytes, so empty strings occur.
    const int count = std::uniform_int_distribution<int>(0, max_chars)(rng);
    for (int i = 0; i < count; ++i)
        text += utf8(random_code_point(rng));
    return text;
}

JsonValue random_value(std::mt19937_64& rng, int depth) {
    // Python-spelled floats: the peer checks that they read back to the same spelling.
    static constexpr std::string_view floats[] = {"0.0",    "-0.0",     "0.1",     "1e+16", "1e-05",
                                                  "5e-324", "1.5e+300", "123.456", "-2.5",  "1.7976931348623157e+308",
                                                  "0.0001"};
    // Below depth 5, all eight kinds can occur. From depth 5 on, only kinds 0 to 5 (scalars and
    // strings) are drawn, so containers nest at most five levels deep.
    const int kind = std::uniform_int_distribution<int>(0, depth < 5 ? 7 : 5)(rng);
    switch (kind) {
        case 0:
            return json_null();
        case 1:
            return json_bool(rng() % 2 == 0);
        case 2:
            // u64 covers the full unsigned range, and casting to int64 brings in negative values.
            return rng() % 2 == 0 ? json_u64(rng()) : json_i64(static_cast<std::int64_t>(rng()));
        case 3:
            return json_number_text(std::string(floats[rng() % std::size(floats)]));
        case 4:
            // A negative integer given as raw number text. Because rng()|1 is never zero, the
            // digits never start with 0, and joining two 64-bit numbers usually gives more digits
            // than any 64-bit integer holds.
            return json_number_text("-" + std::to_string(rng() | 1) + std::to_string(rng()));
        case 5:
            return json_string(random_text(rng, 10));
        case 6: {
            JsonValue array = json_array();
            for (int i = static_cast<int>(rng() % 5); i > 0; --i)
                array.elements.push_back(random_value(rng, depth + 1));
            return array;
        }
        default: {
            JsonValue object = json_object();
            std::vector<std::string> keys;
            // Up to five keys are drawn, and a repeated key is skipped, so an object may hold
            // fewer members than drawn but never a duplicate.
            for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
                std::string key = random_text(rng, 4);
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
                keys.push_back(key);
                json_object_add(object, std::move(key), random_value(rng, depth + 1));
            }
            return object;
        }
    }
}

// Writes two lowercase hex digits per byte, high nibble first; for example, byte 0xe9 gives "e9".
// The unsigned char cast keeps bytes above 0x7f from producing a negative index.
std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
    }
    return hex;
}

// The value with every string spelled as the hex of its UTF-8 bytes, members in stored
// order: a form that needs no escapes, so the peer learns the value without our writer.
void write_hex_form(const JsonValue& value, std::string& out) {
    // Strings and keys go through hex_of and containers recurse. Every other kind (null, bools and
    // numbers) is handed to the canonical writer, since none of them needs escapes.
    switch (value.kind) {
        case JsonKind::string:
            out += "\"" + hex_of(value.text) + "\"";
            return;
        case JsonKind::array:
            out += "[";
            for (std::size_t i = 0; i < value.elements.size(); ++i) {
                if (i != 0) out += ",";
                write_hex_form(value.elements[i], out);
            }
            out += "]";
            return;
        case JsonKind::object:
            out += "{";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                if (i != 0) out += ",";
                out += "\"" + hex_of(value.members[i].key) + "\":";
                write_hex_form(value.members[i].value, out);
            }
            out += "}";
            return;
        default:
            write_canonical_json(value, out);
    }
}

TEST(JsonPythonPeer, PythonReadsOurTextAsTheSameValuesAndWritesTheSameBytes) {
    NIMBREL_REQUIRE_PYTHON();
    std::mt19937_64 rng(20250611);
    std::string lines;
    constexpr int document_count = 600;
    for (int i = 0; i < document_count; ++i) {
        JsonValue document = json_object();
        // The two top-level keys end in "~" and "!" respectively, so they can never be equal
        // whatever random text precedes them.
        json_object_add(document, random_text(rng, 3) + "~", random_value(rng, 0));
        json_object_add(document, random_text(rng, 3) + "!", random_value(rng, 0));
        // Lines go in pairs: the canonical text first, then the hex form of the same value.
        write_canonical_json(document, lines);
        lines += "\n";
        write_hex_form(document, lines);
        lines += "\n";
    }
    const TempDir dir;
    write_file_bytes(dir / "documents.txt", lines);
    // The peer is expected to print "ok" followed by the document count.
    const ProgramRun run = run_python({oracle_path(), "check", (dir / "documents.txt").string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "ok " + std::to_string(document_count) + "\n");
}

}  // namespace
