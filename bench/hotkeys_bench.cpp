// From an XTest key press to the recorder's start returning, through the X11 hotkey facility
// and the hotkey handler, on the fake audio host. Target: median under 20 ms.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "commands/global_shortcuts.h"
#include "framework/log.h"
#include "support/fake_audio.h"
#include "platform/hotkeys/x11_shortcuts.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;

namespace {

// Modifiers go down before the key and come up after it, so the key arrives as Ctrl+Shift+key. The
// last argument of XTestFakeKeyEvent is a delay in milliseconds; CurrentTime is 0, so there is
// none. Without XFlush the events could stay in Xlib's buffer.
void press(Display* d, KeySym key) {
    KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L);
    KeyCode k = XKeysymToKeycode(d, key);
    for (KeyCode c : {ctrl, shift, k}) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (KeyCode c : {k, shift, ctrl}) XTestFakeKeyEvent(d, c, False, CurrentTime);
    XFlush(d);
}

void BM_HotkeyToRecorderStarted(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    corvanta::testing::TempDir dir;
    auto host = std::make_shared<audio::FakeHost>();
    host->set_default_input(std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(48000, 1)));
    auto shortcuts = std::make_shared<cmd::ShortcutState>();
    auto recorder = cmd::make_recorder_state(host);
    corvanta::testing::TestAppOptions opts;
    opts.env = corvanta::testing::process_env_with({{"TMPDIR", dir.path.string()}});
    opts.setup = [&](fw::App& app) {
        app.manage(corvanta::hotkeys::x11_global_shortcuts(), "GlobalShortcuts");
        app.manage(shortcuts, "ShortcutState");
        app.manage(recorder, "RecorderState");
    };
    fw::CommandTable t;
    cmd::declare_global_shortcuts(t);
    corvanta::testing::TestApp app(std::move(t), std::move(opts));
    // Without the grab no press would reach the handler, and the waits below have no timeout, so a
    // failed registration ends the benchmark here.
    if (!app.call("shortcut_register", R"({"config":["Ctrl+Shift+F8","toggle",null,true]})").ok) {
        state.SkipWithError("cannot grab Ctrl+Shift+F8");
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    int started = 0, stopped = 0;
    fw::log::set_stdout(false);
    // Start and stop are recognised by the log text, so these strings must match the handler's
    // messages exactly; after a change of wording there the loop would wait forever. The stop
    // message is matched by prefix because its end varies.
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        std::lock_guard<std::mutex> l(m);
        if (r.message == "[Shortcut] Recording started") ++started;
        else if (r.message.rfind("[Shortcut] Recording stopped: ", 0) == 0) ++stopped;
        else return;
        cv.notify_all();
    });
    Display* d = XOpenDisplay(nullptr);
    std::vector<double> ms;
    for (auto _ : state) {
        // Taken before the press, so a start logged before the wait begins still counts: with
        // before = 0 and started already 1, the wait returns at once.
        int before = started;
        auto t0 = std::chrono::steady_clock::now();
        press(d, XK_F8);
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return started > before; });
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        // Only the time from press to start is reported; the stop below is left out.
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
        int s = stopped;
        // The shortcut toggles, so a second press stops the recording. Waiting for the stop makes
        // the next iteration begin with an idle recorder.
        press(d, XK_F8);
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stopped > s; });
    }
    XCloseDisplay(d);
    std::sort(ms.begin(), ms.end());
    // With 20 samples this is index 10, the upper of the two middle values.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
    // The observer refers to m, cv and the counters on this stack, so it is removed before they
    // go.
    fw::log::remove_observer(obs);
    fw::log::set_stdout(true);
}
BENCHMARK(BM_HotkeyToRecorderStarted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
