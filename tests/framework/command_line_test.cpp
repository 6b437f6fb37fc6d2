#include "framework/command_line.h"

#include <gtest/gtest.h>

namespace corvanta::fw {
namespace {

// Automation hands the windows to whoever drives them: only the flag itself turns it on.
TEST(CommandLine, AutomationOnlyAsItself) {
    struct Case {
        std::vector<std::string> argv;
        bool automation;
    } cases[] = {
        {{"corvanta", "--automation"}, true},
        {{"corvanta", "corvanta://oauth/callback?code=1", "--automation"}, true},
        {{"corvanta"}, false},
        {{}, false},
        {{"--automation"}, false},  // the program's own name
        {{"corvanta", "--automation=1"}, false},
        {{"corvanta", "--automationx"}, false},
        {{"corvanta", "--automatio"}, false},
        {{"corvanta", "-automation"}, false},
        {{"corvanta", "--Automation"}, false},
        {{"corvanta", " --automation"}, false},
        {{"corvanta", "corvanta://x?--automation"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += "[" + a + "]";
        EXPECT_EQ(wants_automation(c.argv), c.automation) << shown;
    }
}

}  // namespace
}  // namespace corvanta::fw
