// The window commands.
#include <gtest/gtest.h>

#include "lib.h"
#include "support/shell_options.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::shell_options;

// Each command acts on the window it is called from, the default one unless a label is passed.
// Both windows live in one app, so a change that reached the wrong one would show.
TEST(WindowCommands, ActOnTheCallingWindow) {
    auto o = shell_options();
    fw::WindowDecl second;
    second.label = "second";
    o.windows.push_back(second);
    TestApp t(corvanta::command_dispatcher, o);
    EXPECT_EQ(t.call("toggle_fullscreen").text, "true");
    EXPECT_EQ(t.call("toggle_fullscreen").text, "false");
    EXPECT_EQ(t.call("maximize_window").text, "true");
    // Maximizing twice answers true both times: it sets a state, whereas fullscreen flips it and
    // returns the new one.
    EXPECT_EQ(t.call("maximize_window").text, "true");
    EXPECT_TRUE(t.window()->maximized);
    EXPECT_EQ(t.call("set_always_on_top", R"({"alwaysOnTop":false})").text, "true");
    // The string "true" is refused, not converted to a boolean.
    auto bad = t.call("set_always_on_top", R"({"alwaysOnTop":"true"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(t.call("set_always_on_top", R"({"alwaysOnTop":true})", "second").text, "true");
    EXPECT_TRUE(t.window("second")->on_top);
    EXPECT_FALSE(t.window("main")->on_top);
    // A negative x, as on a monitor to the left, must come back with its sign.
    t.window("second")->x = -1600;
    t.window("second")->y = 20;
    EXPECT_EQ(t.call("get_window_bounds", "{}", "second").text, R"({"x":-1600,"y":20,"width":800,"height":600})");
    EXPECT_EQ(t.call("minimize_window").text, "true");
    // From here on operations on this window fail, and the text must reach the caller unchanged.
    t.window()->fail_with = "the window is gone";
    auto r = t.call("get_window_bounds");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "the window is gone");
    EXPECT_EQ(t.call("toggle_fullscreen").text, "the window is gone");
}

