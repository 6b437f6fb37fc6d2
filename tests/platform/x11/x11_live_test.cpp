// The X error trap and selection reads on a real server (the test session's Xvfb).
#include "platform/x11/x11.h"
#include "platform/x11/selection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// After gtest: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/needs_desktop.h"
#include "support/selection_owner.h"

namespace x11 = corvanta::x11;

namespace {

// Stands in for GDK's handler: installed before ours, so ours replaces it.
std::atomic<int> g_foreign_errors{0};
int foreign_handler(Display*, XErrorEvent*) {
    ++g_foreign_errors;
    return 0;
}
const bool g_installed_first = [] {
    XSetErrorHandler(foreign_handler);
    return true;
}();

constexpr Window kNoSuchWindow = 0x7fffff;

void provoke_bad_window(Display* d) { XMapWindow(d, kNoSuchWindow); }

// XGetImage outside the root window: BadMatch.
void provoke_bad_match(Display* d) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), DisplayWidth(d, DefaultScreen(d)) - 1, 0, 16, 16, AllPlanes,
                            ZPixmap);
    if (img) XDestroyImage(img);
}

class X11Trap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_installed_first);
        CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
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
    provoke_bad_match(c->get());
    auto e = outer.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, "BadMatch (invalid parameter attributes)");
}

TEST_F(X11Trap, ForeignDisplayErrorReachesReplacedHandler) {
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

TEST(X11Connection, UnreachableServerIsAnErrorText) {
    auto c = x11::Connection::open(":4097");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "cannot open display \":4097\"");
}

// Selections: xclip owns SECONDARY (which no other test uses) for one request, then leaves.
class X11Selection : public X11Trap {
protected:
    void offer(const std::string& bytes) {
        const auto file = std::filesystem::temp_directory_path() / ("selection-" + std::to_string(getpid()));
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_EQ(std::system(("xclip -selection secondary -t " + std::string(kType) + " -l 1 -i " + file.string())
                                  .c_str()),
                  0);
        for (int i = 0; i < 200 && XGetSelectionOwner(c->get(), XInternAtom(c->get(), "SECONDARY", False)) == 0L; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::filesystem::remove(file);
    }
    static constexpr const char* kType = "application/x-corvanta-test";
    corvanta::fw::Result<x11::Connection> c = x11::Connection::open();
};

TEST_F(X11Selection, SmallAndLargeTransfersArriveWhole) {
    ASSERT_TRUE(c) << c.error();
    std::string large(3 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 13);
    for (const std::string& bytes : {std::string("five!"), large}) {
        SCOPED_TRACE(bytes.size());
        offer(bytes);
        auto got = x11::read_selection(*c, "SECONDARY", kType, std::chrono::seconds(10));
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(*got);
        EXPECT_EQ(got->value().size(), bytes.size());
        EXPECT_TRUE(**got == bytes);
    }
}

TEST_F(X11Selection, NoOwnerIsNothingAndASilentOneRunsOutOfTime) {
    ASSERT_TRUE(c) << c.error();
    auto none = x11::read_selection(*c, "CORVANTA_TEST_NOBODY", kType, std::chrono::seconds(1));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    // An owner on a connection that never reads its requests.
    auto owner = x11::Connection::open();
    ASSERT_TRUE(owner);
    Display* d = owner->get();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CORVANTA_TEST_SILENT", False), w, CurrentTime);
    XSync(d, False);
    auto late = x11::read_selection(*c, "CORVANTA_TEST_SILENT", kType, std::chrono::milliseconds(300));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "no answer for the selection CORVANTA_TEST_SILENT as " + std::string(kType) + " in time");
}

// Owners of the test's own making, for what xclip does not do: one property over 4 MiB (more
// than one read of it), 32-bit items over more than one read (a long each, as Xlib hands them
// over), and the caps on a transfer's size and time.
using corvanta::testing::SelectionOwner;
constexpr const char* kOwned = "CORVANTA_TEST_OWNED";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 2654435761u) >> 13);
    return s;
}

TEST_F(X11Selection, OnePropertyOver4MiBAnd32BitItemsArriveWhole) {
    ASSERT_TRUE(c) << c.error();
    std::string longs;
    for (long i = 0; i < (1L << 20) + 7; ++i) {
        const long item = long((uint64_t(i) * 2654435761u) & 0x7fffffff);
        longs.append(reinterpret_cast<const char*>(&item), sizeof item);
    }
    struct Case {
        const char* name;
        std::string data;
        int format;
    } cases[] = {
        {"8-bit, 5 MiB and 3 bytes", pattern((5 << 20) + 3), 8},
        {"32-bit, 2^20 + 7 items", longs, 32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SelectionOwner owner(kOwned, kType, k.data, SelectionOwner::Mode::whole, k.format);
        ASSERT_TRUE(owner.ok());
        auto got = x11::read_selection(*c, kOwned, kType, std::chrono::seconds(10));
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(*got);
        EXPECT_EQ(got->value().size(), k.data.size());
        EXPECT_TRUE(**got == k.data);
    }
}

TEST_F(X11Selection, TransfersOverTheirSizeOrTimeStopInWords) {
    ASSERT_TRUE(c) << c.error();
    using Mode = SelectionOwner::Mode;
    const std::string too_large = "the selection " + std::string(kOwned) + " as " + kType + " is larger than " +
                                  std::to_string(1 << 20) + " bytes";
    const std::string too_late = "no answer for the selection " + std::string(kOwned) + " as " + kType + " in time";
    struct Case {
        const char* name;
        size_t bytes;
        Mode mode;
        std::string error;  // empty: read whole
        size_t cap = 1 << 20;
    } cases[] = {
        {"one property at the cap", 1 << 20, Mode::whole, ""},
        {"one property a byte over", (1 << 20) + 1, Mode::whole, too_large},
        {"pieces up to the cap", 1 << 20, Mode::incremental, ""},
        {"pieces a byte over", (1 << 20) + 1, Mode::incremental, too_large},
        {"pieces that never end", 1000, Mode::endless, too_late, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string data = pattern(k.bytes);
        SelectionOwner owner(kOwned, kType, data, k.mode, 8, 4096);
        ASSERT_TRUE(owner.ok());
        auto got = x11::read_selection(*c, kOwned, kType, std::chrono::milliseconds(1500), k.cap);
        if (k.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            ASSERT_TRUE(*got);
            EXPECT_TRUE(**got == data);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), k.error);
        }
    }
}

}  // namespace
