// The X11 hotkey facility on the test desktop: grabs on the root window, presses made with
// xdotool, conflicts with another client, and handlers that never block the main loop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

#include "commands/global_shortcuts.h"
#include "commands/native_audio.h"
#include "framework/facilities.h"
#include "support/fake_audio.h"
#include "platform/hotkeys/x11_shortcuts.h"
#include "platform/x11/x11.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
namespace x11 = corvanta::x11;
using corvanta::testing::LogCapture;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;
using namespace std::chrono_literals;

namespace {

const std::string kTarget = "corvanta_app_lib::commands::global_shortcuts";

// A failed ASSERT leaves only this helper, so the calling test is marked as failed but runs on.
void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// Presses and releases seen by a handler on the facility's thread.
struct Counter {
    // Guards the counts and hotkey, which the handler writes on another thread than the one that
    // reads them.
    std::mutex m;
    std::condition_variable cv;
    int presses = 0, releases = 0;
    std::string hotkey;
    corvanta::hotkeys::GlobalShortcuts::Handler handler() {
        // The handler keeps a pointer to this Counter, so the shortcut has to be unregistered
        // before the Counter goes out of scope.
        return [this](const std::string& k, corvanta::hotkeys::KeyState st) {
            std::lock_guard<std::mutex> l(m);
            hotkey = k;
            (st == corvanta::hotkeys::KeyState::Pressed ? presses : releases)++;
            cv.notify_all();
        };
    }
    // Waits for `p` presses and `r` releases, then a moment more for any extra.
    std::pair<int, int> settle(int p, int r) {
        // The result is the totals since the last reset, also when the wait times out after 3
        // seconds. The lock is dropped during the pause so that a surplus event can still be
        // counted. With settle(0, 0) the condition holds at once, and the pause alone gives an
        // unwanted event time to arrive.
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, 3s, [&] { return presses >= p && releases >= r; });
        l.unlock();
        std::this_thread::sleep_for(200ms);
        l.lock();
        return {presses, releases};
    }
    void reset() {
        std::lock_guard<std::mutex> l(m);
        presses = releases = 0;
    }
};

// Runs a TestApp with the real X11 shortcuts registered as managed state. keys is declared before
// app, so it exists when setup runs and the app is destroyed first.
struct X11App {
    std::shared_ptr<corvanta::hotkeys::GlobalShortcuts> keys = corvanta::hotkeys::x11_global_shortcuts();
    std::unique_ptr<TestApp> app;
    explicit X11App(TestAppOptions opts = {}, fw::CommandTable t = {}) {
        // The caller's setup is taken out before opts.setup is replaced; the new one manages the
        // shortcuts first and then calls it.
        auto setup = std::move(opts.setup);
        opts.setup = [this, setup](fw::App& a) {
            a.manage(keys, "GlobalShortcuts");
            if (setup) setup(a);
        };
        app = std::make_unique<TestApp>(std::move(t), std::move(opts));
    }
};

// Another X client holding a grab of Ctrl+Shift+F10.
struct OtherClient {
    // A connection of its own makes this a separate client to the X server, which refuses a key
    // combination already grabbed by another client.
    x11::Connection conn = x11::Connection::open().value();
    Display* d = conn.get();
    KeyCode code = XKeysymToKeycode(d, XK_F10);
    std::optional<std::string> grab() {
        // XGrabKey reports no failure itself: the error arrives later from the server, so the trap
        // has to surround the request. The result is nullopt when the grab succeeded and the error
        // text otherwise.
        x11::Trap trap(d);
        XGrabKey(d, code, ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        return trap.pop();
    }
    void ungrab() {
        XUngrabKey(d, code, ControlMask | ShiftMask, DefaultRootWindow(d));
        // Waits until the server has carried out the release, so that a registration made right
        // afterwards does not meet the old grab.
        XSync(d, False);
    }
};

}  // namespace

TEST(X11Hotkeys, OnePressAndOneReleasePerStrokeWhateverTheLocks) {
    X11App a;
    Counter c;
    ASSERT_TRUE(a.keys->register_shortcut("ctrl+shift+F9", c.handler()).ok());

    xdotool("key ctrl+shift+F9");
    EXPECT_EQ(c.settle(1, 1), std::make_pair(1, 1));
    EXPECT_EQ(c.hotkey, "Ctrl+Shift+F9");

    // X reports Caps Lock and Num Lock as modifier bits, so a grab of Ctrl+Shift alone would not
    // match while one of them is on.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        c.reset();
        xdotool(std::string("key ") + lock);
        xdotool("key ctrl+shift+F9");
        EXPECT_EQ(c.settle(1, 1), std::make_pair(1, 1)) << lock;
        // Pressing the lock key again turns it off, so the next strokes start from the same state.
        xdotool(std::string("key ") + lock);
    }

    // Held past the server's repeat delay: still one press.
    c.reset();
    xdotool("keydown ctrl+shift+F9 sleep 1.2 keyup ctrl+shift+F9");
    EXPECT_EQ(c.settle(1, 1), std::make_pair(1, 1));

    ASSERT_TRUE(a.keys->unregister_shortcut("ctrl+shift+F9").ok());
    c.reset();
    xdotool("key ctrl+shift+F9");
    EXPECT_EQ(c.settle(0, 0), std::make_pair(0, 0));
}

// One key under several modifier sets: each stroke reaches only the hotkey of exactly its modifiers.
TEST(X11Hotkeys, OneKeyWithDifferentModifiersFiresOnlyTheMatchingHotkey) {
    X11App a;
    const char* accels[] = {"F8", "Ctrl+F8", "Ctrl+Shift+F8", "Alt+F8"};
    Counter counters[std::size(accels)];
    for (size_t i = 0; i < std::size(accels); ++i)
        ASSERT_TRUE(a.keys->register_shortcut(accels[i], counters[i].handler()).ok()) << accels[i];

    // The number is the index in accels of the hotkey that should fire. SIZE_MAX equals no index,
    // so for Shift+F8 all the counters must stay at zero.
    const std::pair<const char*, size_t> strokes[] = {
        {"ctrl+F8", 1}, {"F8", 0}, {"alt+F8", 3}, {"ctrl+shift+F8", 2}, {"shift+F8", SIZE_MAX}};
    for (const auto& [keys, fires] : strokes) {
        SCOPED_TRACE(keys);
        for (auto& c : counters) c.reset();
        xdotool(std::string("key ") + keys);
        // The silent counters are checked too, which is how a stroke that reaches the wrong hotkey
        // is noticed.
        for (size_t i = 0; i < std::size(accels); ++i) {
            const int n = i == fires ? 1 : 0;
            EXPECT_EQ(counters[i].settle(n, n), std::make_pair(n, n)) << accels[i];
        }
    }
    for (const char* accel : accels) EXPECT_TRUE(a.keys->unregister_shortcut(accel).ok()) << accel;
}

TEST(X11Hotkeys, ThroughTheCommandsAndAgainstAnotherClient) {
    corvanta::testing::TempDir dir;
    // The recorder gets a fake input device, so the toggle action can start a recording without a
    // real microphone.
    auto host = std::make_shared<audio::FakeHost>();
    host->set_default_input(std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(48000, 1)));
    auto shortcuts = std::make_shared<cmd::ShortcutState>();
    auto recorder = cmd::make_recorder_state(host);
    TestAppOptions opts;
    opts.env = corvanta::testing::process_env_with({{"TMPDIR", dir.path.string()}});
    opts.setup = [&](fw::App& app) {
        app.manage(shortcuts, "ShortcutState");
        app.manage(recorder, "RecorderState");
    };
    fw::CommandTable t;
    cmd::declare_global_shortcuts(t);
    X11App a(std::move(opts), std::move(t));
    LogCapture log;

    // Goes through the command with its JSON argument, so the replies compared below are the texts
    // a caller of the command receives.
    auto reg = [&](const std::string& accel) {
        return a.app->call("shortcut_register",
                           R"({"config":{"accelerator":")" + accel + R"(","action":"toggle","enabled":true}})");
    };
    ASSERT_TRUE(reg("Ctrl+Shift+F9").ok);
    xdotool("key ctrl+shift+F9");
    EXPECT_TRUE(log.eventually_has(fw::log::Level::Info, kTarget, "Global shortcut triggered: Ctrl+Shift+F9 -> toggle"));
    EXPECT_TRUE(log.eventually_has(fw::log::Level::Info, kTarget, "[Shortcut] Recording started"));
    // Duplicates are found by the keys and not by the spelling. The message quotes the new
    // spelling first, then the one already registered.
    EXPECT_EQ(reg("ctrl+shift+f9").text,
              "Failed to register shortcut: \"ctrl+shift+f9\": the same keys are already registered as \"Ctrl+Shift+F9\"");

    OtherClient other;
    // The other client must hold the grab before the registration is tried, or there would be no
    // conflict to report.
    ASSERT_EQ(other.grab(), std::nullopt);
    auto taken = reg("Ctrl+Shift+F10");
    EXPECT_FALSE(taken.ok);
    // rfind with position 0 tests for a prefix, so whatever follows BadAccess in the message is
    // left open.
    EXPECT_EQ(taken.text.rfind("Failed to register shortcut: cannot grab \"Ctrl+Shift+F10\": BadAccess", 0), 0u)
        << taken.text;
    other.ungrab();
    // The program goes on: the first hotkey still acts.
    xdotool("key ctrl+shift+F9");
    EXPECT_TRUE(log.eventually_has(fw::log::Level::Info, kTarget, "[Shortcut] Stopping recording..."));

    ASSERT_TRUE(reg("Ctrl+Shift+F10").ok);
    ASSERT_TRUE(a.app->call("shortcut_unregister", R"({"accelerator":"Ctrl+Shift+F10"})").ok);
    // The other client can grab the keys again only if unregistering really gave up the grab on
    // the server.
    EXPECT_EQ(other.grab(), std::nullopt);
    other.ungrab();
}

TEST(X11Hotkeys, AWaitingHandlerLeavesTheMainLoopFree) {
    X11App a;
    // waiting says that the handler has been entered, released is set by the main loop, and
    // handled records that the handler saw the release before its 5 seconds ran out. If the
    // handler ran on the main loop, the timer could not fire during the wait and handled would
    // stay false.
    struct Latch {
        std::mutex m;
        std::condition_variable cv;
        bool waiting = false, released = false, handled = false;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    } latch;
    auto handler = [&latch](const std::string&, corvanta::hotkeys::KeyState st) {
        // The release of the key calls the handler as well; only the press takes part in the test.
        if (st != corvanta::hotkeys::KeyState::Pressed) return;
        std::unique_lock<std::mutex> l(latch.m);
        latch.waiting = true;
        latch.cv.wait_for(l, 5s, [&] { return latch.released; });
        latch.handled = latch.released;
    };
    ASSERT_TRUE(a.keys->register_shortcut("Alt+F11", handler).ok());
    // std::system blocks until xdotool exits, so it runs on its own thread while this one goes on
    // to the main loop.
    std::thread press([] { EXPECT_EQ(std::system("xdotool key alt+F11"), 0); });
    // The main context opens the latch once the handler waits on it.
    g_timeout_add(10, [](gpointer p) -> gboolean {
        auto* l = static_cast<Latch*>(p);
        std::lock_guard<std::mutex> g(l->m);
        // Until the handler is waiting, the timer keeps running and looks again after 10 ms.
        if (!l->waiting) return G_SOURCE_CONTINUE;
        l->released = true;
        l->cv.notify_all();
        g_main_loop_quit(l->loop);
        return G_SOURCE_REMOVE;
    }, &latch);
    // Ends the loop after 5 seconds if the handler is never called, so the test fails on handled
    // instead of hanging.
    g_timeout_add(5000, [](gpointer p) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(p));
        return G_SOURCE_REMOVE;
    }, latch.loop);
    g_main_loop_run(latch.loop);
    press.join();
    ASSERT_TRUE(a.keys->unregister_shortcut("Alt+F11").ok());  // waits until the handler returned
    // handled is read without the mutex, which relies on the handler having returned by now; keep
    // this after the unregistering.
    EXPECT_TRUE(latch.handled);
    g_main_loop_unref(latch.loop);
}
