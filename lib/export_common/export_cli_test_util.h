#pragma once

// Tests only: command-line tables whose texts name a fixture folder as "{d}".

#include <string>
#include <string_view>
#include <vector>

inline std::string expand_fixture_dir(std::string_view text, const std::string& dir) {
    std::string out(text);
    for (std::size_t at = out.find("{d}"); at != std::string::npos; at = out.find("{d}", at))
        out.replace(at, 3, dir);
    return out;
}

inline std::vector<std::string> expand_fixture_args(const std::vector<std::string_view>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string_view a : args)
        out.push_back(expand_fixture_dir(a, dir));
    return out;
}
