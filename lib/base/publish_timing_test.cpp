/*
 * Checks that the timing switch reads its variable exactly: only "1" turns it on, while unset,
 * empty, padded or other values leave it off.
 */
#include "base/publish_timing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(PublishTimingSwitch, IsOnOnlyForExactlyOne) {
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"true", false}, {" 1", false},
                 {"1 ", false},    {"11", false}, {"\xff", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "<unset>" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("NIMBREL_CM1_PUBLISH_TIMING");
        } else {
            ::setenv("NIMBREL_CM1_PUBLISH_TIMING", c.value, 1);
        }
        // This calls the reader directly, because init_publish_timing_switch decides once per
        // process and would fix the first case's answer for all the others.
        EXPECT_EQ(read_publish_timing_switch(), c.on);
    }
    ::unsetenv("NIMBREL_CM1_PUBLISH_TIMING");
}

}  // namespace
