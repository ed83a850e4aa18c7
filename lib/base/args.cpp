/*
 * Reads command-line words: decimal integers, 16-digit hexadecimal bit patterns, a UTF-8 check on
 * each word, and the choice of a command by its first word and word count. Every refusal is built
 * with io_error_text.
 */
#include "base/args.h"

#include <string>

#include "base/messages.h"
#include "base/utf8.h"

Result<std::uint64_t> parse_u64_arg(std::string_view label, std::string_view text) {
    const auto refuse = [&] { return fail(io_error_text(std::string(label) + " must be an unsigned integer")); };
    // A lone sign would otherwise leave an empty digit loop returning 0. Only one "+" is stripped,
    // so "++1" fails at its second.
    if (text.empty() || text == "+" || text == "-") return refuse();
    if (text.front() == '+') text.remove_prefix(1);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return refuse();
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // With value 1844674407370955161, a final 5 gives exactly UINT64_MAX. A final 6 makes
        // value exceed (UINT64_MAX - 6) / 10 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return refuse();
        value = value * 10 + digit;
    }
    return value;
}

bool parse_lower_hex_u64(std::string_view text, std::uint64_t& value) {
    if (text.size() != 16) return false;
    // Overwritten digit by digit, so after a false return it may hold part of a number.
    value = 0;
    for (const char c : text) {
        std::uint64_t nibble = 0;
        if (c >= '0' && c <= '9') {
            nibble = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            nibble = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return false;
        }
        value = (value << 4) | nibble;
    }
    return true;
}

Result<std::uint64_t> parse_f64_bits_arg(std::string_view label, std::string_view text) {
    std::uint64_t bits = 0;
    if (!parse_lower_hex_u64(text, bits)) {
        return fail(io_error_text(std::string(label) + " must be exactly 16 lower-case hexadecimal characters"));
    }
    // With the sign bit cleared, anything above 0x7fefffffffffffff (the largest finite magnitude)
    // has an all-ones exponent: an infinity or a NaN. Negative zero passes.
    if ((bits & 0x7fffffffffffffffULL) > 0x7fefffffffffffffULL) {
        return fail(io_error_text(std::string(label) + " must encode a finite binary64 value"));
    }
    return bits;
}

Result<void> check_words_utf8(std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (validate_utf8(words[i])) {
            return fail(io_error_text("argument " + std::to_string(i + 1) +
                                      " is not valid UTF-8: " + display_word(path_display(words[i]))));
        }
    }
    return {};
}

Result<std::string> dispatch_words(std::span<const std::string_view> words, std::span<const CommandForm> forms,
                                   std::string_view usage) {
    if (!words.empty()) {
        for (const CommandForm& form : forms) {
            // The first fitting form wins. The word compare is exact and case-sensitive, and the
            // count includes the command word.
            if (words[0] == form.word && words.size() >= form.min_words && words.size() <= form.max_words) {
                return form.run(words);
            }
        }
    }
    return fail(io_error_text(usage));
}
