#include "platform/process/start.h"

#include <gtest/gtest.h>

#include "support/reaped.h"

using namespace corvanta::platform;
using corvanta::testing::eventually_reaped;

TEST(StartDetached, FoundOnPathAndReapedWhenItEnds) {
    auto r = start_detached("true");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(eventually_reaped(*r));  // no zombie left behind

    auto missing = start_detached("corvanta-no-such-program");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
