// Hotkeys without a desktop: the registry commands and the action handler over fake hotkeys, a
// fake desktop and the fake audio host.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "commands/audio_feedback.h"
#include "commands/global_shortcuts.h"
#include "commands/native_audio.h"
#include "commands/vad_native.h"
#include "framework/facilities.h"
#include "support/fake_desktop.h"
#include "support/eventually.h"
#include "support/fake_audio.h"
#include "support/fake_shortcuts.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
namespace hk = corvanta::hotkeys;
using corvanta::testing::FakeShortcuts;
using corvanta::testing::LogCapture;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;
using Level = fw::log::Level;

namespace {

const std::string kTarget = "corvanta_app_lib::commands::global_shortcuts";

// Leaves the guarded value poisoned by throwing while its lock is held: unwinding releases the
// lock during an exception, and later users get the kPoisonedLock error. The thrown int carries no
// meaning and is caught right here.
template <class T>
void poison(fw::Guarded<T>& g) {
    try {
        auto l = g.lock();
        throw 1;
    } catch (int) {
    }
}

// A copy of a guarded value.
template <class T>
T snapshot(fw::Guarded<T>& g) {
    // The lock lasts until the copy has been made and is released on return, so a caller can go on
    // to run commands that take the same lock.
    auto l = g.lock();
    return l->get();
}

// Switches for the parts a test can leave out. By default everything is present, and a test names
// just what it wants missing.
struct Options {
    bool feedback = true;
    bool vad = true;
    // When false, the host gets no default input device, which makes starting a recording fail.
    bool mic = true;
};

// The hotkey module with the recorder and the pipeline on one fake host.
struct HotkeyApp {
    corvanta::testing::TempDir dir;
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<FakeShortcuts> keys = std::make_shared<FakeShortcuts>();
    std::shared_ptr<corvanta::testing::FakeDesktop> desktop = std::make_shared<corvanta::testing::FakeDesktop>();
    std::shared_ptr<cmd::ShortcutState> shortcuts = std::make_shared<cmd::ShortcutState>();
    // These pointers are filled by the constructor. vad and feedback stay null when the options
    // leave them out, and the code below checks for that before using them.
    std::shared_ptr<cmd::RecorderState> recorder;
    std::shared_ptr<cmd::VadState> vad;
    std::shared_ptr<cmd::AudioFeedbackService> feedback;
    std::unique_ptr<TestApp> app;

    explicit HotkeyApp(Options o = {}) {
        if (o.mic) host->set_default_input(std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(48000, 1)));
        host->set_default_output(std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(48000, 2)));
        recorder = cmd::make_recorder_state(host);
        if (o.vad) vad = cmd::make_vad_state(cmd::VadConfig{}, host);
        if (o.feedback) feedback = cmd::AudioFeedbackService::create(host).value();
        TestAppOptions opts;
        opts.env = corvanta::testing::process_env_with({{"TMPDIR", dir.path.string()}});
        // The setup reads the members through this, so the services have to exist before the app
        // is created at the end of the constructor. A service left out is not registered at all,
        // which is how the tests get the "missing service" cases.
        opts.setup = [this](fw::App& a) {
            a.manage<hk::GlobalShortcuts>(keys, "GlobalShortcuts");
            a.manage(shortcuts, "ShortcutState");
            a.manage(recorder, "RecorderState");
            if (vad) a.manage(vad, "VadState");
            if (feedback) a.manage(feedback, "AudioFeedbackService");
        };
        fw::CommandTable t;
        cmd::declare_global_shortcuts_with(t, {desktop});
        cmd::declare_vad_native(t);
        cmd::declare_native_audio(t);
        app = std::make_unique<TestApp>(std::move(t), std::move(opts));
    }
    // Stops a pipeline a test left running while the app still exists, then destroys the app
    // before the host, the keys and the other services it was given.
    ~HotkeyApp() {
        if (vad) cmd::stop_vad_pipeline(*vad);
        app.reset();
    }

    corvanta::testing::CallResult call(const std::string& name, const std::string& args = "{}") {
        return app->call(name, args);
    }
    // Registers through the real command. Both texts go into the JSON unescaped, so they must hold
    // no quotes or backslashes.
    void reg(const std::string& accel, const std::string& action) {
        auto r = call("shortcut_register", R"({"config":{"accelerator":")" + accel + R"(","action":")" + action +
                                                R"(","enabled":true}})");
        ASSERT_TRUE(r.ok) << r.text;
    }
    // The frequency of the tone the generator holds, 0 when none is active.
    double tone_hz() {
        if (!feedback) return 0;
        // The tone is read under the state's own mutex, so the active flag, step and rate belong
        // together.
        std::lock_guard<std::mutex> l(feedback->tone_state()->m);
        auto& t = feedback->tone_state()->tone;
        if (!t.active) return 0;
        // phase_step is the angle in radians added per sample, so the frequency is step times rate
        // over 2 pi. At 48000 samples a second, 432 Hz has a step of about 0.0565, which leads
        // back to 432. Rounding removes the floating-point error, so tests can compare exactly.
        return std::round(t.phase_step * t.sample_rate / (2 * std::numbers::pi));
    }
    // Used between two presses, so that the next reading shows a tone the second press started and
    // not one left from the first.
    void clear_tone() {
        if (!feedback) return;
        std::lock_guard<std::mutex> l(feedback->tone_state()->m);
        feedback->tone_state()->tone.active = false;
    }
    // Log lines also reach the app as events. Leaving them out lets tests compare exact event
    // lists, while the log text is checked through LogCapture.
    std::vector<std::pair<std::string, std::string>> events_except_logs() {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& e : app->events())
            if (e.first != "log://log") out.push_back(e);
        return out;
    }
    // Reads the flag kept in the shortcut registry, not the recorder, since that flag is what the
    // tests follow from one press to the next.
    bool is_recording() {
        return snapshot(*shortcuts->registry).is_recording;
    }
};

using Events = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(HotkeyHandler, ReleaseAndForeignActions) {
    HotkeyApp h;
    h.reg("Ctrl+Shift+F9", "open-notes");
    h.app->clear_events();
    LogCapture log;
    // The call answers true for a release as well, so the key was known; the empty event list
    // below shows that a release has no effect.
    ASSERT_TRUE(h.keys->press("Ctrl+Shift+F9", hk::KeyState::Released));
    EXPECT_TRUE(h.events_except_logs().empty());
    EXPECT_EQ(log.count("Global shortcut triggered: Ctrl+Shift+F9 -> open-notes"), 0u);

    ASSERT_TRUE(h.keys->press("Ctrl+Shift+F9"));
    EXPECT_TRUE(log.has(Level::Info, kTarget, "Global shortcut triggered: Ctrl+Shift+F9 -> open-notes"));
    // The payload is JSON text, which is why the action name carries its own quotes.
    EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"open-notes\""}}));
    // An action that does not concern recording is passed on as an event and nothing more: no
    // tone, no recording.
    EXPECT_EQ(h.tone_hz(), 0);
    EXPECT_FALSE(h.is_recording());
}

TEST(HotkeyHandler, ToggleStartsThenStopsWithTones) {
    HotkeyApp h;
    h.reg("Ctrl+Shift+F9", "toggle");
    h.app->clear_events();
    LogCapture log;
    h.keys->press("Ctrl+Shift+F9");
    // 432 is the tone of a press made while idle and 528 that of a press made while recording, as
    // the second half of this test shows.
    EXPECT_EQ(h.tone_hz(), 432);
    EXPECT_TRUE(h.is_recording());
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] Starting recording..."));
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] Recording started"));
    h.clear_tone();
    h.keys->press("Ctrl+Shift+F9");
    EXPECT_EQ(h.tone_hz(), 528);
    EXPECT_FALSE(h.is_recording());
    auto ev = h.events_except_logs();
    // Two events for each press: the trigger first, then what it did to the recording.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0], (std::pair<std::string, std::string>{"shortcut-triggered", "\"toggle\""}));
    EXPECT_EQ(ev[1].first, "recording-started");
    EXPECT_EQ(ev[2], (std::pair<std::string, std::string>{"shortcut-triggered", "\"toggle\""}));
    EXPECT_EQ(ev[3].first, "recording-stopped");
    // The file name is not known beforehand, so it is taken from the event and then looked for in
    // the log, which ties the two to the same recording.
    auto path = fw::Json::parse(ev[3].second)["filePath"].get<std::string>();
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] Recording stopped: " + path));
}

// The tone follows the state before the press, not the action: "stop-recording" while idle gives
// 432, and "start-recording" while recording gives 528, although neither changes anything.
TEST(HotkeyHandler, RecorderActionsByFlag) {
    struct Row {
        const char* action;
        bool recording_before;
        double tone;
        bool recording_after;
    } rows[] = {
        {"stop-recording", false, 432, false},
        {"start-recording", false, 432, true},
        {"start-recording", true, 528, true},
        {"toggle-recording", false, 432, true},
        {"stop-recording", true, 528, false},
    };
    for (auto& r : rows) {
        HotkeyApp h;
        h.reg("Alt+K", r.action);
        if (r.recording_before) {
            // A second key brings the app into the recording state through the same handler,
            // whatever action the row tests. Its tone is then cleared so that it cannot pass for
            // the tone of the press under test.
            h.reg("Alt+J", "start-recording");
            h.keys->press("Alt+J");
            ASSERT_TRUE(h.is_recording());
            h.clear_tone();
        }
        h.app->clear_events();
        h.keys->press("Alt+K");
        EXPECT_EQ(h.tone_hz(), r.tone) << r.action;
        EXPECT_EQ(h.is_recording(), r.recording_after) << r.action;
        auto ev = h.events_except_logs();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev[0].second, "\"" + std::string(r.action) + "\"");
        // The trigger is always reported; a second event comes only when the flag changed.
        // Starting while already recording goes from true to true and gives one, starting while
        // idle goes from false to true and gives two.
        size_t expected = r.recording_before == r.recording_after ? 1u : 2u;
        EXPECT_EQ(ev.size(), expected) << r.action;
    }
}

TEST(HotkeyHandler, StartFailureKeepsTheFlag) {
    HotkeyApp h({.mic = false});
    h.reg("Alt+K", "start-recording");
    LogCapture log;
    h.keys->press("Alt+K");
    // The tone is heard even though the start then fails, so it tells that the press was taken,
    // not that a recording runs.
    EXPECT_EQ(h.tone_hz(), 432);
    EXPECT_TRUE(log.has(Level::Error, kTarget, "[Shortcut] Failed to start recording: No input device available"));
    EXPECT_FALSE(h.is_recording());
    EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"start-recording\""}}));
    // Said where the user is, whatever the window shows.
    ASSERT_EQ(h.desktop->shown.size(), 1u);
    EXPECT_EQ(h.desktop->shown[0].summary, "The hotkey could not start a recording");
    EXPECT_EQ(h.desktop->shown[0].body, "No input device available");

    // The flag stayed false, so the second press tries to start again and fails again. This time
    // the notification fails too, and that ends up in the log.
    h.desktop->fail_with = "no notification server";
    h.keys->press("Alt+K");
    EXPECT_TRUE(log.has(Level::Error, kTarget, "[Shortcut] Notification failed: no notification server"));
}

TEST(HotkeyHandler, VoiceActivityModeAsksThePageThenStopsThePipeline) {
    HotkeyApp h;
    h.reg("Alt+S", "start-recording");
    h.reg("Alt+T", "stop-recording");
    ASSERT_TRUE(h.call("vad_set_mode", R"({"enabled":true})").ok);
    h.app->clear_events();
    LogCapture log;
    // With voice activity mode on, the handler starts no capture itself. It emits a request, and
    // the test plays the page's part by calling vad_native_start.
    h.keys->press("Alt+S");
    EXPECT_EQ(h.tone_hz(), 432);
    EXPECT_EQ(h.events_except_logs(),
              (Events{{"shortcut-triggered", "\"start-recording\""}, {"vad:start-requested", "{}"}}));
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] Starting VAD pipeline..."));
    // The page answers the request.
    ASSERT_TRUE(h.call("vad_native_start").ok);
    // The pipeline reports when it is up. Waiting for that and then clearing keeps the start's
    // events out of what the stop is checked against.
    ASSERT_TRUE(h.app->wait_event("vad:ready"));
    h.clear_tone();
    h.app->clear_events();
    h.keys->press("Alt+T");
    EXPECT_EQ(h.tone_hz(), 528);
    auto ev = h.events_except_logs();
    // Only the first and last events are fixed. The running pipeline may emit events of its own
    // between them, so the count is a lower bound.
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.front(), (std::pair<std::string, std::string>{"shortcut-triggered", "\"stop-recording\""}));
    EXPECT_EQ(ev.back(), (std::pair<std::string, std::string>{"vad:stopped", R"({"reason":"shortcut"})"}));
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] Stopping VAD pipeline..."));
    EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] VAD stopped"));
    EXPECT_FALSE(snapshot(*h.vad->status).is_running);
    EXPECT_FALSE(h.is_recording());  // the recorder was never touched
}

// A capture its stream ended is over: the next toggle starts a new one, it does not stop the
// dead one.
TEST(HotkeyHandler, AfterTheStreamEndedTheNextPressStarts) {
    for (bool vad_mode : {false, true}) {
        SCOPED_TRACE(vad_mode ? "dictation" : "recorder");
        HotkeyApp h;
        h.reg("Alt+K", "toggle-recording");
        ASSERT_TRUE(h.call("vad_set_mode", vad_mode ? R"({"enabled":true})" : R"({"enabled":false})").ok);
        h.keys->press("Alt+K");
        // In this mode the press has merely asked for a start, so the capture must be started
        // here; in recorder mode the press has already done it.
        if (vad_mode) {
            ASSERT_TRUE(h.call("vad_native_start").ok);
        }
        auto mic = std::static_pointer_cast<audio::FakeDevice>(h.host->default_input_device());
        // Ends the capture from the device's side, with no press and no stop command. The test
        // then waits for the closing event, so that the next press comes after the end has been
        // dealt with.
        mic->last_stream()->fail("The sound server stopped");
        ASSERT_TRUE(h.app->wait_event(vad_mode ? "vad:stopped" : "recording-stopped"));
        h.app->clear_events();
        h.keys->press("Alt+K");
        auto ev = h.events_except_logs();
        // Exactly the trigger and a start. A handler that still believed the old capture was
        // running would report a stop in second place.
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1].first, vad_mode ? "vad:start-requested" : "recording-started");
        if (!vad_mode) {
            // A second stream on the same device shows that a new capture was opened and the
            // failed one was not reused.
            EXPECT_EQ(mic->streams().size(), 2u);
        }
    }
}

TEST(HotkeyHandler, ModeOffWhileActiveDrivesTheRecorderAndThePipelineRuns) {
    HotkeyApp h;
    h.reg("Alt+S", "toggle");
    ASSERT_TRUE(h.call("vad_set_mode", R"({"enabled":true})").ok);
    h.keys->press("Alt+S");
    ASSERT_TRUE(h.call("vad_native_start").ok);
    // Turning the mode off leaves the running pipeline alone. The next toggle goes by the mode,
    // not by what is running, so it starts the recorder, and both are active at the end.
    ASSERT_TRUE(h.call("vad_set_mode", R"({"enabled":false})").ok);
    h.keys->press("Alt+S");
    EXPECT_TRUE(h.is_recording());
    EXPECT_TRUE(snapshot(*h.vad->status).is_running);
    EXPECT_TRUE(snapshot(*h.shortcuts->registry).vad_active);
}

TEST(HotkeyHandler, MissingServicesAndPoisonedLocks) {
    {
        HotkeyApp h({.feedback = false, .vad = false});
        h.reg("Alt+S", "toggle");
        ASSERT_TRUE(h.call("vad_set_mode", R"({"enabled":true})").ok);
        // There is no pipeline service here, yet this press still marks voice activity as active.
        // The second press therefore takes the stop branch and reports "vad:stopped" although
        // there is no pipeline to stop.
        h.keys->press("Alt+S");
        h.app->clear_events();
        LogCapture log;
        h.keys->press("Alt+S");
        EXPECT_EQ(h.events_except_logs().back(),
                  (std::pair<std::string, std::string>{"vad:stopped", R"({"reason":"shortcut"})"}));
        EXPECT_TRUE(log.has(Level::Info, kTarget, "[Shortcut] VAD stopped"));
    }
    {
        HotkeyApp h;
        h.reg("Alt+S", "toggle");
        // Poisoned after the registration, which needs this lock itself. The press still gives the
        // trigger event and the idle tone; the error is logged and no recording event follows.
        poison(*h.shortcuts->registry);
        h.app->clear_events();
        LogCapture log;
        h.keys->press("Alt+S");
        EXPECT_EQ(h.tone_hz(), 432);
        EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"toggle\""}}));
        EXPECT_TRUE(log.has(Level::Error, kTarget,
                            std::string("Failed to lock shortcut manager: ") + fw::kPoisonedLock));
    }
    {
        HotkeyApp h;
        h.reg("Alt+S", "toggle");
        // Here the registry works and the recorder's lock is the broken one. The missing "Starting
        // recording" line shows that the lock is taken before the start is announced.
        poison(*h.recorder->recorder);
        h.app->clear_events();
        LogCapture log;
        h.keys->press("Alt+S");
        EXPECT_EQ(h.tone_hz(), 432);
        EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"toggle\""}}));
        EXPECT_TRUE(log.has(Level::Error, kTarget, std::string("Failed to lock recorder: ") + fw::kPoisonedLock));
        EXPECT_EQ(log.count("[Shortcut] Starting recording..."), 0u);
    }
}

TEST(HotkeyCommands, RegistryAnswers) {
    HotkeyApp h;
    EXPECT_EQ(h.call("shortcut_getAll").text, "[]");
    h.reg("Ctrl+Alt+K", "toggle");
    // Registering the same text again replaces the action and keeps a single grab, as the count
    // and the press below confirm.
    h.reg("Ctrl+Alt+K", "start-recording");
    EXPECT_EQ(h.keys->grabs(), 1u);
    EXPECT_EQ(h.call("shortcut_getAll").text,
              R"([{"accelerator":"Ctrl+Alt+K","action":"start-recording","description":null,"enabled":true}])");
    h.app->clear_events();
    h.keys->press("Ctrl+Alt+K");
    EXPECT_EQ(h.events_except_logs().front().second, "\"start-recording\"");

    // The disabled flag is stored and listed but does not silence the key: the press below still
    // triggers. The unknown field "x" is ignored and does not appear in the listing.
    auto off = h.call("shortcut_register",
                      R"({"config":{"accelerator":"Alt+D","action":"mine","description":"d","enabled":false,"x":1}})");
    ASSERT_TRUE(off.ok) << off.text;
    h.app->clear_events();
    EXPECT_TRUE(h.keys->press("Alt+D"));
    EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"mine\""}}));
    // The config may also be an array, read by position as accelerator, action, description,
    // enabled.
    auto arr = h.call("shortcut_register", R"({"config":["Alt+E","toggle",null,true]})");
    EXPECT_TRUE(arr.ok) << arr.text;
    // The listing is ordered by accelerator, not by time: Ctrl+Alt+K was registered first and
    // comes last.
    EXPECT_EQ(h.call("shortcut_getAll").text,
              R"([{"accelerator":"Alt+D","action":"mine","description":"d","enabled":false},)"
              R"({"accelerator":"Alt+E","action":"toggle","description":null,"enabled":true},)"
              R"({"accelerator":"Ctrl+Alt+K","action":"start-recording","description":null,"enabled":true}])");
    // By position, an absent description has to be given as null. Leaving it out makes three
    // elements, which is refused, while the object form accepts a config without it.
    auto three = h.call("shortcut_register", R"({"config":["Alt+F","toggle",true]})");
    EXPECT_FALSE(three.ok);
    EXPECT_NE(three.text.find("struct ShortcutConfig with 4 elements"), std::string::npos) << three.text;
}

TEST(HotkeyCommands, Refusals) {
    HotkeyApp h;
    LogCapture log;
    auto bad = h.call("shortcut_register", R"({"config":{"accelerator":"Ctrl+Foo","action":"toggle","enabled":true}})");
    EXPECT_EQ(bad.text, "Failed to register shortcut: invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\"");
    EXPECT_TRUE(log.has(Level::Error, kTarget,
                        "Failed to register shortcut Ctrl+Foo: invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\""));
    EXPECT_EQ(h.call("shortcut_getAll").text, "[]");
    // 99999999999 does not fit into 32 bits. It has to be refused as an unknown key like any
    // other, not wrap around to some valid function key.
    auto huge = h.call("shortcut_register",
                       R"({"config":{"accelerator":"Ctrl+F99999999999","action":"toggle","enabled":true}})");
    EXPECT_EQ(huge.text,
              "Failed to register shortcut: invalid accelerator \"Ctrl+F99999999999\": unknown key \"F99999999999\"");

    h.reg("Ctrl+Shift+F9", "toggle");
    // The same keys spelled in another case are refused and the answer names the first spelling,
    // whereas repeating the identical text replaces the entry.
    auto twin = h.call("shortcut_register",
                       R"({"config":{"accelerator":"ctrl+shift+f9","action":"toggle","enabled":true}})");
    EXPECT_EQ(twin.text, "Failed to register shortcut: \"ctrl+shift+f9\": the same keys are already registered as \"Ctrl+Shift+F9\"");

    EXPECT_EQ(h.call("shortcut_unregister", R"({"accelerator":"Alt+Q"})").text, "Shortcut not found: Alt+Q");
    // The registry is asked first, so an accelerator it does not know is not passed on to the key
    // backend.
    EXPECT_EQ(h.keys->unregistrations, 0);
    EXPECT_EQ(h.call("shortcut_unregisterConditional", R"({"accelerator":"Alt+Q"})").text,
              "Conditional shortcut not found: Alt+Q");
    EXPECT_EQ(h.call("shortcut_debug_trigger", R"({"accelerator":"Alt+Q"})").text,
              "Shortcut not found for debugging: Alt+Q");
    // The refusal goes to the caller alone and leaves no log line, unlike the failed registration
    // at the top of this test.
    EXPECT_EQ(log.count("Shortcut not found: Alt+Q"), 0u);

    ASSERT_TRUE(h.call("shortcut_unregister", R"({"accelerator":"Ctrl+Shift+F9"})").ok);
    EXPECT_TRUE(log.has(Level::Info, kTarget, "Unregistered shortcut: Ctrl+Shift+F9"));
    EXPECT_EQ(h.keys->grabs(), 0u);

    // Comes last because the registry cannot be used after it. Commands then answer with the bare
    // lock error, without the prefix the handler puts before it in the log.
    poison(*h.shortcuts->registry);
    EXPECT_EQ(h.call("shortcut_getAll").text, fw::kPoisonedLock);
    EXPECT_EQ(h.call("shortcut_startRecording").text, fw::kPoisonedLock);
}

TEST(HotkeyCommands, ConditionalRecordingModeAndDebugTrigger) {
    HotkeyApp h;
    LogCapture log;
    ASSERT_TRUE(h.call("shortcut_registerConditional", R"({"accelerator":"Alt+M","shortcutType":"a"})").ok);
    // The same accelerator again overwrites the entry, so one remains and its type is "b".
    ASSERT_TRUE(h.call("shortcut_registerConditional", R"({"accelerator":"Alt+M","shortcutType":"b"})").ok);
    EXPECT_TRUE(log.has(Level::Info, kTarget, "Registered conditional shortcut: Alt+M (type: b)"));
    {
        // The inner scope releases the lock before the next command, which needs the same
        // registry. Holding it any longer could block that command.
        auto reg = h.shortcuts->registry->lock();
        ASSERT_EQ((*reg)->conditional_shortcuts.size(), 1u);
        auto& c = (*reg)->conditional_shortcuts.at("Alt+M");
        EXPECT_EQ(c.shortcut_type, "b");
        EXPECT_EQ(c.condition, "meeting_mode");
    }
    // Conditional shortcuts are kept in the registry only; no key has been registered with the
    // backend.
    EXPECT_EQ(h.keys->registrations, 0);
    ASSERT_TRUE(h.call("shortcut_unregisterConditional", R"({"accelerator":"Alt+M"})").ok);

    EXPECT_EQ(h.call("shortcut_startRecording").text, "true");
    // Starting twice is accepted, and each call logs its line, hence the count of two below. This
    // mode has its own flag, separate from is_recording, which is still false at the end.
    EXPECT_EQ(h.call("shortcut_startRecording").text, "true");
    EXPECT_TRUE(snapshot(*h.shortcuts->registry).recording_mode);
    EXPECT_EQ(h.call("shortcut_stopRecording").text, "true");
    EXPECT_EQ(log.count("Started shortcut recording mode"), 2u);

    h.reg("Alt+T", "toggle");
    h.app->clear_events();
    // Without an event type the default is "press+release", and that counts as one trigger: the
    // two debug calls give two events in all, not three.
    EXPECT_EQ(h.call("shortcut_debug_trigger", R"({"accelerator":"Alt+T"})").text, "true");
    EXPECT_TRUE(log.has(Level::Info, kTarget, "DEBUG: Triggering shortcut Alt+T with event type: press+release"));
    EXPECT_EQ(h.call("shortcut_debug_trigger", R"({"accelerator":"Alt+T","eventType":"press"})").text, "true");
    EXPECT_TRUE(log.has(Level::Info, kTarget, "DEBUG: Triggering shortcut Alt+T with event type: press"));
    EXPECT_EQ(h.events_except_logs(), (Events{{"shortcut-triggered", "\"toggle\""}, {"shortcut-triggered", "\"toggle\""}}));
    // A debug trigger emits the event without going through the recording action, so even "toggle"
    // gives no tone and starts nothing.
    EXPECT_EQ(h.tone_hz(), 0);
    EXPECT_FALSE(h.is_recording());
}
