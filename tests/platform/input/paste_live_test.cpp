// Ctrl+V through XTest on the test session's Xvfb.
#include "platform/input/paste.h"

#include <gtest/gtest.h>

#include <cstdlib>

// After gtest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "support/needs_desktop.h"

namespace input = corvanta::input;

namespace {

TEST(XTestPaste, OpenAndSendFailuresInWords) {
    auto unreachable = input::xtest_paste_sender(":4097");
    auto opened = unreachable->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "cannot open display \":4097\"");
    auto sent = input::xtest_paste_sender()->send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "the paste sender is not open");
}

// The server has taken all four keys when send returns: none is left down to change the
// user's next key press.
TEST(XTestPaste, EveryKeyIsUpAgainOnceSent) {
    CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
    auto sender = input::xtest_paste_sender();
    auto opened = sender->open();
    ASSERT_TRUE(opened) << opened.error();
    for (int i = 0; i < 3; ++i) {
        auto sent = sender->send();
        ASSERT_TRUE(sent) << sent.error();
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    char keys[32];
    XQueryKeymap(d, keys);
    for (KeySym sym : {KeySym(XK_Control_L), KeySym(XK_v)}) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        ASSERT_NE(code, 0);
        EXPECT_FALSE(keys[code / 8] & (1 << (code % 8))) << XKeysymToString(sym) << " is still down";
    }
    XCloseDisplay(d);
}

}  // namespace
