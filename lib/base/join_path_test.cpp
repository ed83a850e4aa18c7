/*
 * Checks join_path on a plain directory, one ending in a separator, an empty one, and the root.
 */
#include "base/join_path.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinPath, AddsOneSeparatorOnlyWhereNoneEnds) {
    EXPECT_EQ(join_path("capture", "a.tsv"), "capture/a.tsv");
    EXPECT_EQ(join_path("capture/", "a.tsv"), "capture/a.tsv");
    // An empty directory yields the bare name, not "/a.tsv".
    EXPECT_EQ(join_path("", "a.tsv"), "a.tsv");
    EXPECT_EQ(join_path("/", "a.tsv"), "/a.tsv");
}

}  // namespace
