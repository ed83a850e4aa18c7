#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// Every fallible operation returns its value or one message text. Callers add
// context on the way up ("where: what"); only entry points print.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

// "{where}: {message}"
inline std::unexpected<std::string> with_context(std::string_view where, std::string_view message) {
    std::string text;
    text.reserve(where.size() + 2 + message.size());
    text.append(where).append(": ").append(message);
    return std::unexpected(std::move(text));
}
