#pragma once

#include <string>
#include <string_view>

// The two joined as a path library joins them: nothing added after an empty directory or
// one that ends in a separator. Header-only: the stand-alone exporters join paths too.
inline std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}
