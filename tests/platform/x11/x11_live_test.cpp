// The X error trap on a real server (the test session's Xvfb).
#include "platform/x11/x11.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// After gtest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/needs_desktop.h"

namespace x11 = corvanta::x11;

namespace {

// Stands in for GDK's handler: installed before ours, so ours replaces it.
std::atomic<int> g_foreign_errors{0};
// Counting instead of exiting makes misrouted errors visible: tests expect 0 when an error belongs
// to our connections and 1 when it belongs to a foreign display. Xlib ignores the returned value.
int foreign_handler(Display*, XErrorEvent*) {
    ++g_foreign_errors;
    return 0;
}
// The initialiser runs during static initialisation, before gtest starts a test, so this handler
// is already in place when the layer installs its own. SetUp reads the flag.
const bool g_installed_first = [] {
    XSetErrorHandler(foreign_handler);
    return true;
}();

// An id that no client has created, so mapping it draws BadWindow from the server.
constexpr Window kNoSuchWindow = 0x7fffff;

// XMapWindow has no reply. The request may sit in the output buffer, and its error arrives only
// once the connection is synced or read.
void provoke_bad_window(Display* d) { XMapWindow(d, kNoSuchWindow); }

// XGetImage outside the root window: BadMatch.
void provoke_bad_match(Display* d) {
    // The area starts in the last root column and is 16 wide, so 15 columns lie outside. XGetImage
    // waits for its reply, so the error has arrived by the time it returns null.
    XImage* img = XGetImage(d, DefaultRootWindow(d), DisplayWidth(d, DefaultScreen(d)) - 1, 0, 16, 16, AllPlanes,
                            ZPixmap);
    if (img) XDestroyImage(img);
}

class X11Trap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_installed_first);
        CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
        // The counter is shared by the whole process, so an earlier test's count must not carry
        // over.
        g_foreign_errors = 0;
    }
};

TEST_F(X11Trap, FirstErrorComesBackAsText) {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c) << c.error();
    x11::Trap trap(c->get());
    provoke_bad_match(c->get());
    provoke_bad_window(c->get());
    auto e = trap.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "BadMatch (invalid parameter attributes)");
    EXPECT_EQ(g_foreign_errors, 0);
}

TEST_F(X11Trap, CleanRequestsGiveNoError) {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    x11::Trap trap(c->get());
    XNoOp(c->get());
    EXPECT_FALSE(trap.pop());
}

TEST_F(X11Trap, UntrappedErrorOnOurConnectionIsDropped) {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    provoke_bad_window(c->get());
    XSync(c->get(), False);  // would end the process under Xlib's default handler
    // A trap opened afterwards does not see the earlier error, and the connection still works.
    provoke_bad_window(c->get());
    // The second bad request may still be unprocessed when the trap opens, so the trap has to go
    // by when a request was issued, not by when its error arrives.
    x11::Trap trap(c->get());
    XNoOp(c->get());
    EXPECT_FALSE(trap.pop());
    EXPECT_EQ(g_foreign_errors, 0);
}

TEST_F(X11Trap, InnerTrapKeepsItsOwnError) {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    x11::Trap outer(c->get());
    {
        x11::Trap inner(c->get());
        provoke_bad_window(c->get());
        auto e = inner.pop();
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, "BadWindow (invalid Window parameter)");
    }
    // The first error wins, so a BadWindow leaking out of the inner trap would hide this BadMatch.
    provoke_bad_match(c->get());
    auto e = outer.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "BadMatch (invalid parameter attributes)");
}

TEST_F(X11Trap, ForeignDisplayErrorReachesReplacedHandler) {
    // Installed explicitly because the foreign display is opened before the first Connection here.
    x11::install_error_handler();
    Display* foreign = XOpenDisplay(nullptr);  // like GDK's display: not opened through our layer
    ASSERT_NE(foreign, nullptr);
    auto ours = x11::Connection::open();
    ASSERT_TRUE(ours);
    x11::Trap trap(ours->get());
    provoke_bad_window(foreign);
    XSync(foreign, False);
    EXPECT_EQ(g_foreign_errors, 1);
    EXPECT_FALSE(trap.pop());
    XCloseDisplay(foreign);
}

TEST_F(X11Trap, ConnectionsOnSeveralThreadsKeepTheirOwnErrors) {
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                auto c = x11::Connection::open();
                // A failed open ends the thread early and leaves the total below 80 (4 threads of
                // 20 rounds), so it still fails the test.
                if (!c) return;
                x11::Trap trap(c->get());
                if (i % 2) provoke_bad_window(c->get());
                else XNoOp(c->get());
                auto e = trap.pop();
                right += (i % 2) ? (e && *e == "BadWindow (invalid Window parameter)") : !e;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right, 80);
    EXPECT_EQ(g_foreign_errors, 0);
}

// Not part of the fixture, so it runs without a desktop session as well.
TEST(X11Connection, UnreachableServerIsAnErrorText) {
    auto c = x11::Connection::open(":4097");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "cannot open display \":4097\"");
}

}  // namespace
