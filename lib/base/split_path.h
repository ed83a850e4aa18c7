#pragma once

#include <string_view>

// The one place a path is cut into its parent and last component. Header-only, so the
// stand-alone exporters use it too. Every view points into the path given, except a bare
// name's parent "." (a literal).

// What the parent of a name without a directory part ("out") is.
enum class BareName : unsigned char {
    in_current_directory,  // "."
    without_parent,        // none: the parent comes back empty and the caller decides
};

// Where the last component is.
enum class PathReading : unsigned char {
    // As a path library reads a path: trailing separators and "." components name nothing,
    // and the parent is read the same way, so "a/b/", "a/b/./" and "a//b" all end in b and
    // live in a. A path that names no component (empty, or a root alone) has an empty name.
    components,
    // As written: the last component follows the last separator, so "a/b/" ends in an empty
    // name and "a/b/." in "."; the parent is the text before that separator ("a//b" lives in
    // "a/"), or "/" for a name under the root.
    as_written,
};

struct PathParts {
    std::string_view parent;
    std::string_view name;
};

// "a/b//" is a/b; a root alone stays.
constexpr std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// "a/b/", "a/b/." and "a/b/./" are all a/b; a leading "." stays ("./b" lives in ".").
constexpr std::string_view without_trailing_empty_components(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.ends_with("/.")))
        path.remove_suffix(1);
    return path;
}

constexpr PathParts split_path(std::string_view path, BareName bare, PathReading reading = PathReading::components) {
    const std::string_view bare_parent = bare == BareName::in_current_directory ? "." : std::string_view();
    const std::string_view read = reading == PathReading::components ? without_trailing_empty_components(path) : path;
    if (reading == PathReading::components && (read.empty() || read == "/")) return {bare_parent, {}};
    const std::size_t slash = read.find_last_of('/');
    if (slash == std::string_view::npos) return {bare_parent, read};
    const std::string_view name = read.substr(slash + 1);
    if (slash == 0) return {read.substr(0, 1), name};
    if (reading == PathReading::as_written) return {read.substr(0, slash), name};
    // "a/./b" and "a//b" both live in a, "//b" in the root.
    return {without_trailing_empty_components(read.substr(0, slash)), name};
}
