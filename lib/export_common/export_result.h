#pragma once

#include <expected>
#include <string>
#include <utility>

// The exporters that stand alone carry their own copy of the suite's result shape: a value
// or one message text, with context prepended by the caller.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }
