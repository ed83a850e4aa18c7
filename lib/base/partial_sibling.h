#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/split_path.h"

// The temporary a writer fills beside its output before it takes the output's name: the
// output with its extension replaced by "{extension}.partial-{pid}". The extension is the
// text after the last "." of the last component (found by `reading`), unless that "." is
// the component's first character; without one the new extension is appended after a ".".
// So out/storm.png and out/storm give out/storm.png.partial-4242 for "png". When the last
// component is no plain name ("", "." or "..") the output itself comes back: there is no
// sibling to derive, and the writer's own open of it fails.
inline std::string partial_sibling_path(std::string_view output, std::string_view extension, std::uint64_t pid,
                                        PathReading reading) {
    const std::string_view name = split_path(output, BareName::in_current_directory, reading).name;
    if (name.empty() || name == "." || name == "..") return std::string(output);
    const std::size_t name_at = static_cast<std::size_t>(name.data() - output.data());
    const std::size_t dot = name.find_last_of('.');
    const std::size_t stem_nbytes = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(output.substr(0, name_at + stem_nbytes)) + "." + std::string(extension) + ".partial-" +
           std::to_string(pid);
}
