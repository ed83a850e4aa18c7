/*
 * Table tests for split_path under both readings and both bare-name choices, for
 * without_trailing_separators, and for partial_sibling_path, which cuts its name view out of
 * split_path's result.
 */
#include "base/split_path.h"

#include <gtest/gtest.h>

#include "base/partial_sibling.h"

namespace {

constexpr auto components = PathReading::components;
constexpr auto as_written = PathReading::as_written;
constexpr auto in_current = BareName::in_current_directory;
constexpr auto without = BareName::without_parent;

// Trace of "/." read by components: the "/." suffix strips to "/", which names nothing, so the
// bare parent "." comes back although the path is absolute.
TEST(SplitPath, ReadsEachPathAsItsCallerAsks) {
    // Trace of "a/.//./b/." read by components: stripping gives "a/.//./b", the last slash gives
    // name b, and the parent "a/.//." strips down to "a".
    const struct {
        std::string_view path;
        PathReading reading;
        BareName bare;
        std::string_view parent, name;
    } cases[] = {
        // Components: trailing separators and "." components name nothing, and the parent
        // is read the same way.
        {"out.cm1fcp", components, without, "", "out.cm1fcp"},
        {"out.cm1fcp", components, in_current, ".", "out.cm1fcp"},
        {"./out", components, without, ".", "out"},
        {"a/b/", components, without, "a", "b"},
        {"a//b", components, without, "a", "b"},
        {"a/./b", components, without, "a", "b"},
        {"a/.//./b/.", components, without, "a", "b"},
        {"/./out", components, without, "/", "out"},
        {"//out", components, without, "/", "out"},
        {"././out", components, without, ".", "out"},
        {"/out", components, without, "/", "out"},
        {"a/..", components, without, "a", ".."},
        {".", components, without, "", "."},
        {"out/", components, in_current, ".", "out"},
        // A path that names no component has no name, and the bare-name parent.
        {"", components, without, "", ""},
        {"/", components, without, "", ""},
        {"/.", components, in_current, ".", ""},
        // As written: the last component follows the last separator, whatever it is.
        {"a/b/", as_written, without, "a/b", ""},
        {"a/b/.", as_written, without, "a/b", "."},
        {"a//b", as_written, without, "a/", "b"},
        {"/out", as_written, in_current, "/", "out"},
        {"out", as_written, in_current, ".", "out"},
        {"out", as_written, without, "", "out"},
        {"/", as_written, without, "/", ""},
    };
    // Each row is traced with its reading, because paths such as "a/b/" appear under both
    // readings.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.reading == components ? " (components)" : " (as written)"));
        const PathParts parts = split_path(c.path, c.bare, c.reading);
        EXPECT_EQ(parts.parent, c.parent);
        EXPECT_EQ(parts.name, c.name);
    }
    // Only separators are removed: a trailing "." stays, and "//" keeps a single root.
    EXPECT_EQ(without_trailing_separators("a/b//"), "a/b");
    EXPECT_EQ(without_trailing_separators("a/b/."), "a/b/.");
    EXPECT_EQ(without_trailing_separators("//"), "/");
}

TEST(PartialSiblingPath, ReplacesTheLastComponentsExtension) {
    // In "out/.hidden" the only dot is the name's first character, so ".png" is appended.
    // "out/storm.png/" read as written has an empty name and comes back unchanged; read by
    // components, its name is storm.png.
    const struct {
        std::string_view output;
        PathReading reading;
        std::string_view temporary;
    } cases[] = {
        {"out/storm.png", as_written, "out/storm.png.partial-4242"},
        {"out/storm", as_written, "out/storm.png.partial-4242"},
        {"out/.hidden", as_written, "out/.hidden.png.partial-4242"},
        {"a.b/storm", as_written, "a.b/storm.png.partial-4242"},
        {"out/storm.png/", as_written, "out/storm.png/"},
        {"out/storm.png/", components, "out/storm.png.partial-4242"},
        {"out/storm.png/.", components, "out/storm.png.partial-4242"},
        {"out/..", components, "out/.."},
        {"/", components, "/"},
        {"", as_written, ""},
    };
    // The extension "png" and pid 4242 are fixed, so each expected path is spelled out in full.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(partial_sibling_path(c.output, "png", 4242, c.reading), c.temporary);
    }
}

}  // namespace
