/*
 * Reads a byte string as one strict JSON value and reports the first rule it breaks as a message.
 * parse_canonical_json checks the whole input as UTF-8 first. It then walks the input with a
 * single JsonCursor, and every reader moves the cursor's offset past what it consumed.
 * parse_json_value looks at the first byte after whitespace and hands off to the string, number,
 * array, object or literal reader. Containers call back into parse_json_value with a depth counter
 * bounded by json_max_nesting. Strings are decoded to UTF-8 bytes, objects keep members in read
 * order and refuse duplicate keys through MemberKeyIndex, and bytes left after the value are
 * refused.
 */
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/messages.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/json_internal.h"

namespace {

// Appends the byte position to a message, e.g. at_offset("invalid JSON literal", 0) gives "invalid
// JSON literal at offset 0".
std::string at_offset(std::string_view what, std::size_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
}

// An invalid_nbytes of zero means the input ended inside a sequence. Otherwise it counts the
// refused bytes found after valid_up_to, e.g. a lone 0xff gives "invalid utf-8 sequence of 1 bytes
// from index 0".
std::string utf8_error_text(const Utf8Error& error) {
    if (error.invalid_nbytes == 0)
        return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(error.invalid_nbytes) + " bytes from index " +
           std::to_string(error.valid_up_to);
}

// Checks at_end before peek, so a closing byte missing at the end of input reads as false instead
// of reading past the input.
bool next_byte_is(const JsonCursor& cursor, unsigned char byte) { return !cursor.at_end() && cursor.peek() == byte; }

// The caller has already seen t, f or n, so the first byte picks the only literal possible, and
// the whole literal must follow. For example, "tru" compares "tru" with "true" and fails at offset
// 0. Bytes after a full literal are left to the caller, so "truex" fails later as a trailing byte.
Result<JsonValue> parse_json_literal(JsonCursor& cursor) {
    const std::size_t start = cursor.offset;
    const char first = cursor.input[start];
    const std::string_view literal = first == 't' ? "true" : first == 'f' ? "false" : "null";
    if (cursor.input.substr(start, literal.size()) != literal) return fail(at_offset("invalid JSON literal", start));
    cursor.offset += literal.size();
    if (first == 'n') return json_null();
    return json_bool(first == 't');
}

// Called with the cursor on '['. Elements are read at depth + 1, so each array level costs one
// nesting step. An empty array returns before any element is read. A comma must be followed by a
// value, so "[1,]" fails in parse_json_value on the ']' at offset 3.
Result<JsonValue> parse_json_array(JsonCursor& cursor, int depth) {
    ++cursor.offset;
    JsonValue array = json_array();
    skip_json_whitespace(cursor);
    if (next_byte_is(cursor, ']')) {
        ++cursor.offset;
        return array;
    }
    while (true) {
        Result<JsonValue> element = parse_json_value(cursor, depth + 1);
        if (!element) return fail(std::move(element.error()));
        array.elements.push_back(std::move(*element));
        skip_json_whitespace(cursor);
        if (next_byte_is(cursor, ']')) {
            ++cursor.offset;
            return array;
        }
        if (!next_byte_is(cursor, ',')) return fail(at_offset("expected JSON byte ','", cursor.offset));
        ++cursor.offset;
    }
}

// The member indices of one object ordered by key bytes; the comparator looks the keys
// up in the member list, whose strings move when the list grows.
struct MemberKeyOrder {
    using is_transparent = void;
    const std::vector<JsonMember>* members;
    std::string_view key(std::size_t index) const { return (*members)[index].key; }
    bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
    // These mixed overloads, together with is_transparent, let contains look up a string_view key
    // without building an index or a member.
    bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
    bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
};

// The keys read so far in one object. Canonical documents list keys in ascending byte
// order, so while that holds a key above the last one is new after one comparison and
// nothing is allocated; from the first key out of order on, an ordered index answers,
// so no input makes the check quadratic in the number of members.
struct MemberKeyIndex {
    const std::vector<JsonMember>& members;
    // Stays true while each key has been above the one before it. Once false it never becomes true
    // again, and from then on ordered holds every member index.
    bool is_ascending = true;
    std::set<std::size_t, MemberKeyOrder> ordered{MemberKeyOrder{&members}};
};

// Must be called before the key's member is pushed. Example with keys b, a, b: b is new against
// the empty list; a is not above b, so the index switches over, takes index 0 and finds no a;
// note_key_added then adds index 1, and the third key b is found in ordered. A key equal to the
// last one also leaves the fast path and is then found as a duplicate.
bool key_is_new(MemberKeyIndex& index, std::string_view key) {
    if (index.is_ascending) {
        if (index.members.empty() || index.members.back().key < key) return true;
        index.is_ascending = false;
        // The existing members are already in ascending key order, so inserting each index with
        // the end() hint keeps the switch linear.
        for (std::size_t i = 0; i < index.members.size(); ++i)
            index.ordered.insert(index.ordered.end(), i);
    }
    return !index.ordered.contains(key);
}

// Must follow push_back, so the new member is the last one. On the fast path the list itself
// serves as the index and nothing is done.
void note_key_added(MemberKeyIndex& index) {
    if (!index.is_ascending) index.ordered.insert(index.members.size() - 1);
}

// The cursor stands just after the backslash and u of the first unit.
Result<char32_t> parse_escaped_code_point(JsonCursor& cursor) {
    const Result<std::uint16_t> high = parse_unicode_escape(cursor);
    if (!high) return fail(high.error());
    if (*high >= 0xdc00 && *high <= 0xdfff) return fail("unpaired low surrogate in JSON string");
    if (*high < 0xd800 || *high > 0xdbff) return *high;
    const std::string_view rest = cursor.input.substr(cursor.offset);
    // A high surrogate at the end of input, or before any byte other than a backslash and u, fails
    // with the same message as one before a non-low unit.
    if (!rest.starts_with("\\u")) return fail("high surrogate is not followed by a low surrogate");
    cursor.offset += 2;
    const Result<std::uint16_t> low = parse_unicode_escape(cursor);
    if (!low) return fail(low.error());
    if (*low < 0xdc00 || *low > 0xdfff) return fail("high surrogate is not followed by a low surrogate");
    return 0x10000 + (static_cast<char32_t>(*high) - 0xd800) * 1024 + (static_cast<char32_t>(*low) - 0xdc00);
}

// Encodes a code point in one to four bytes according to its range. Callers pass only
// non-surrogate values up to 0x10ffff. For example, U+00E9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29
// = 0xa9.
void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// The cursor stands at the backslash.
Result<void> append_json_escape(JsonCursor& cursor, std::string& text) {
    // Leaves the cursor just past the whole escape. Single-letter escapes push one byte and step
    // over the letter at the end. The u case returns early because parse_escaped_code_point has
    // already moved past its hex digits. An unknown letter is reported at its own offset, e.g. 4
    // for the x in "ab\x".
    ++cursor.offset;
    if (cursor.at_end()) return fail("unterminated JSON escape");
    const char letter = cursor.input[cursor.offset];
    char plain = 0;
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            plain = letter;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            ++cursor.offset;
            const Result<char32_t> cp = parse_escaped_code_point(cursor);
            if (!cp) return fail(cp.error());
            append_utf8(*cp, text);
            return {};
        }
        default:
            return fail(at_offset("invalid JSON escape", cursor.offset));
    }
    text.push_back(plain);
    ++cursor.offset;
    return {};
}

// Accepts both letter cases, so D83D and d83d read alike; -1 marks a byte that is not a hex digit.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Skips only the four JSON whitespace bytes. Any other byte, including a byte order mark, is left
// for the caller to refuse.
void skip_json_whitespace(JsonCursor& cursor) {
    while (!cursor.at_end()) {
        const unsigned char b = cursor.peek();
        if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return;
        ++cursor.offset;
    }
}

// UTF-8 is checked over the whole input before parsing. So an encoding error is reported ahead of
// any syntax error, and the string reader can copy bytes at or above 0x80 unchecked. After the
// value only whitespace may remain, e.g. "1 2" fails at offset 2.
Result<JsonValue> parse_canonical_json(std::string_view bytes) {
    if (const std::optional<Utf8Error> error = validate_utf8(bytes)) {
        return fail("header is not UTF-8: " + utf8_error_text(*error));
    }
    JsonCursor cursor{bytes, 0};
    Result<JsonValue> value = parse_json_value(cursor, 0);
    if (!value) return value;
    skip_json_whitespace(cursor);
    if (!cursor.at_end()) return fail(at_offset("unexpected trailing JSON byte", cursor.offset));
    return value;
}

// Depth is checked on entry, so the first value deeper than json_max_nesting stops the parse
// before any further recursion. Objects are handed depth + 1 and read member values at that depth,
// so each object level costs one step, the same as an array level.
Result<JsonValue> parse_json_value(JsonCursor& cursor, int depth) {
    if (depth > json_max_nesting) return fail("JSON nesting exceeds " + std::to_string(json_max_nesting));
    skip_json_whitespace(cursor);
    if (cursor.at_end()) return fail("unexpected end of JSON");
    const unsigned char b = cursor.peek();
    if (b == '"') {
        Result<std::string> text = parse_json_string(cursor);
        if (!text) return fail(std::move(text.error()));
        return json_string(std::move(*text));
    }
    if (b == '-' || (b >= '0' && b <= '9')) return parse_json_number(cursor);
    if (b == '[') return parse_json_array(cursor, depth);
    if (b == '{') return parse_json_object(cursor, depth + 1);
    if (b == 't' || b == 'f' || b == 'n') return parse_json_literal(cursor);
    // Any other byte is named in two lower-case hex digits, e.g. '.' gives 0x2e.
    static constexpr char hex[] = "0123456789abcdef";
    const std::string byte_text{'0', 'x', hex[b >> 4], hex[b & 0xf]};
    return fail(at_offset("unexpected JSON byte " + byte_text, cursor.offset));
}

Result<JsonValue> parse_json_object(JsonCursor& cursor, int depth) {
    ++cursor.offset;
    JsonValue object = json_object();
    skip_json_whitespace(cursor);
    if (next_byte_is(cursor, '}')) {
        ++cursor.offset;
        return object;
    }
    // Built only for non-empty objects. It refers to object.members, so it sees each member as
    // soon as it is pushed.
    MemberKeyIndex keys{object.members};
    while (true) {
        skip_json_whitespace(cursor);
        if (!next_byte_is(cursor, '"')) return fail(at_offset("object key is not a string", cursor.offset));
        Result<std::string> key = parse_json_string(cursor);
        if (!key) return fail(std::move(key.error()));
        if (!key_is_new(keys, *key)) return fail("duplicate JSON object key " + quoted(*key));
        skip_json_whitespace(cursor);
        if (!next_byte_is(cursor, ':')) return fail(at_offset("expected JSON byte ':'", cursor.offset));
        ++cursor.offset;
        Result<JsonValue> value = parse_json_value(cursor, depth);
        if (!value) return fail(std::move(value.error()));
        object.members.push_back(JsonMember{std::move(*key), std::move(*value)});
        note_key_added(keys);
        skip_json_whitespace(cursor);
        if (next_byte_is(cursor, '}')) {
            ++cursor.offset;
            return object;
        }
        if (!next_byte_is(cursor, ',')) return fail(at_offset("expected JSON byte ','", cursor.offset));
        ++cursor.offset;
    }
}

// Called with the cursor on the opening quote; returns the decoded bytes and leaves the cursor
// past the closing quote. Each pass copies a run up to a quote, a backslash or a byte below 0x20,
// then handles that byte. A quote ends the string, a control byte is refused at its offset, and a
// backslash is decoded as an escape.
Result<std::string> parse_json_string(JsonCursor& cursor) {
    ++cursor.offset;
    const std::string_view in = cursor.input;
    std::string text;
    while (true) {
        // Plain bytes are copied in runs; the input is already known to be UTF-8.
        std::size_t at = cursor.offset;
        while (at < in.size()) {
            const auto b = static_cast<unsigned char>(in[at]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++at;
        }
        text.append(in, cursor.offset, at - cursor.offset);
        cursor.offset = at;
        if (cursor.at_end()) return fail("unterminated JSON string");
        const unsigned char b = cursor.peek();
        if (b == '"') {
            ++cursor.offset;
            return text;
        }
        if (b < 0x20) return fail(at_offset("unescaped control character", at));
        const Result<void> escaped = append_json_escape(cursor, text);
        if (!escaped) return fail(escaped.error());
    }
}

// Reads exactly four hex digits, most significant first, e.g. 00e9 gives 0xe9. The cursor moves
// only on success.
Result<std::uint16_t> parse_unicode_escape(JsonCursor& cursor) {
    if (cursor.input.size() - cursor.offset < 4) return fail("truncated JSON Unicode escape");
    std::uint16_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(cursor.input[cursor.offset + i]);
        if (digit < 0) return fail("invalid hex digit in JSON Unicode escape");
        unit = static_cast<std::uint16_t>(unit * 16 + digit);
    }
    cursor.offset += 4;
    return unit;
}
