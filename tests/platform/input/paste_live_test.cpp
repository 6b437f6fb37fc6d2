// Ctrl+V through XTest on the test session's Xvfb.
#include "platform/input/paste.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// After gtest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>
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

// A managed top-level window on a connection of the test's own, named as process `pid`'s.
Window mapped_window(Display* d, unsigned long pid) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, w, KeyPressMask);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

Window active(Display* d) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success && data) {
        if (n == 1) w = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return w;
}

bool becomes_active(Display* d, Window w) {
    for (int i = 0; i < 200 && active(d) != w; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return active(d) == w;
}

// Our own window has the focus (its Paste button was clicked): the keys go to the other
// program's window that was in front before it, which is made active, and not to ours.
TEST(XTestPaste, FromOurOwnWindowTheKeysGoToTheOtherProgramsWindow) {
    CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window editor = mapped_window(d, static_cast<unsigned long>(getpid()) + 100000);
    ASSERT_TRUE(becomes_active(d, editor)) << "the window manager did not focus the first window";
    const Window own = mapped_window(d, static_cast<unsigned long>(getpid()));
    ASSERT_TRUE(becomes_active(d, own)) << "the window manager did not focus ours";

    auto sender = input::xtest_paste_sender();
    ASSERT_TRUE(sender->open());
    auto sent = sender->send();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(active(d), editor);
    bool ctrl_v = false;
    for (int i = 0; i < 100 && !ctrl_v; ++i) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == KeyPress && e.xkey.window == editor && (e.xkey.state & ControlMask) &&
                XLookupKeysym(&e.xkey, 0) == XK_v)
                ctrl_v = true;
            EXPECT_NE(e.xkey.window, own) << "a key reached our own window";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ctrl_v) << "Ctrl+V did not reach the other window";

    // With only our window left, nothing is sent and the answer says why.
    XDestroyWindow(d, editor);
    XSync(d, False);
    ASSERT_TRUE(becomes_active(d, own));
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                       &type, &format, &n, &after, &data);
    if (data) XFree(data);
    if (n == 1) {  // other tests of the session may have windows open
        auto alone = sender->send();
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error(), input::kNoOtherWindow);
    }
    XDestroyWindow(d, own);
    XCloseDisplay(d);
}

}  // namespace
