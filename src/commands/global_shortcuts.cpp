/*
 * Binds hotkeys to actions at run time and carries the actions out when a key is pressed.
 * Registering hands the hotkey service a handler and notes the configuration in a locked registry
 * shared by commands and handlers. A press of a recorder action goes either to dictation or to the
 * recorder, depending on the registry's vad_mode; other actions only go out as an event. The
 * registry's flags remember what is running, so one key can both start and stop. Locks on the
 * registry are kept away from calls into the hotkey service.
 */
#include "commands/global_shortcuts.h"

#include <functional>
#include <utility>

#include "commands/audio_feedback.h"
#include "commands/vad_pipeline.h"
#include "framework/facilities.h"
#include "framework/json.h"
#include "framework/log.h"

namespace corvanta::commands {

namespace {

constexpr const char* kRegisterFailed = "Failed to register shortcut: ";
constexpr const char* kUnregisterFailed = "Failed to unregister shortcut: ";
constexpr const char* kNotFound = "Shortcut not found: ";
constexpr const char* kConditionalNotFound = "Conditional shortcut not found: ";
constexpr const char* kDebugNotFound = "Shortcut not found for debugging: ";
constexpr const char* kDefaultEventType = "press+release";
// Desktop notifications of a hotkey that failed; the body is the error.
constexpr const char* kHotkeyStartFailed = "The hotkey could not start a recording";
constexpr const char* kHotkeyStopFailed = "The hotkey could not stop the recording";

const fw::log::ModuleTarget target("global_shortcuts");
void info(const std::string& m) { fw::log::info(target(), m); }
void error(const std::string& m) { fw::log::error(target(), m); }

// A hotkey has no window of its own to answer in: its failure goes to the desktop too.
void tell_user(const fw::App& app, fw::Desktop& desktop, const char* title, const std::string& why) {
    // A notification that cannot be shown is only logged; the failure that led to it has been
    // logged by the caller already.
    if (auto shown = fw::notify_user(app, desktop, title, why); !shown)
        error("[Shortcut] Notification failed: " + shown.error());
}

// These four names drive the recorder or dictation; the match is exact, and any other action is
// left to whoever listens for the event.
bool is_recorder_action(const std::string& a) {
    return a == "toggle" || a == "toggle-recording" || a == "start-recording" || a == "stop-recording";
}

// A short read of one flag; an unusable lock reads as false.
bool read_flag(ShortcutState& s, bool ShortcutRegistry::*flag) {
    auto reg = s.registry->lock();
    return reg ? (**reg).*flag : false;
}

// Tone 1 stands for a flag that was set and 0 for one that was not. Without the audio service the
// press is silent, and a tone that fails does not stop the action.
void beep(fw::App& app, bool flag) {
    if (auto fb = app.try_state<AudioFeedbackService>()) (void)fb->start_beep_tone(flag ? 1 : 0);
}

// The tone and the event go out even when the registry cannot be locked.
auto announce_and_lock(fw::App& app, const std::string& action, ShortcutState& shortcuts,
                       bool ShortcutRegistry::*flag) {
    // The flag is read before the press changes anything, so the tone tells the state the press
    // found. read_flag gives its lock back before the event goes out, which means the flag may
    // change in between; the branches therefore read it again under the lock returned here.
    beep(app, read_flag(shortcuts, flag));
    emit_shortcut_triggered(app, action);
    auto reg = shortcuts.registry->lock();
    if (!reg) error("Failed to lock shortcut manager: " + reg.error());
    return reg;
}

// Toggles dictation. The action's name only goes into the event: in this mode "start-recording"
// pressed while dictation is active stops it, just as "toggle" would.
void voice_branch(fw::App& app, const std::string& action, ShortcutState& shortcuts) {
    auto reg = announce_and_lock(app, action, shortcuts, &ShortcutRegistry::vad_active);
    if (!reg) return;
    // The exchange clears the mark as it reads it, so one ended stream is accounted for once. With
    // vad_active still true and the mark set, this press resets the flag and takes the start path;
    // the next press stops.
    auto vad = app.try_state<VadState>();
    // Dictation its stream ended is over: this press starts it again.
    if (vad && vad->ended_by_stream->exchange(false)) (*reg)->vad_active = false;
    if ((*reg)->vad_active) {
        info("[Shortcut] Stopping VAD pipeline...");
        // Without a VadState there is no pipeline to stop, yet the flag is still cleared and the
        // stop event still sent.
        if (vad) stop_vad_pipeline(*vad);
        (*reg)->vad_active = false;
        app.emit(kVadStoppedEvent, fw::Json{{"reason", "shortcut"}});
        info("[Shortcut] VAD stopped");
    } else {
        // Nothing is started here: the flag is set and the event asks a listener to start the
        // pipeline.
        info("[Shortcut] Starting VAD pipeline...");
        (*reg)->vad_active = true;
        app.emit(kVadStartRequestedEvent, fw::Json::object());
    }
}

void recorder_branch(fw::App& app, fw::Desktop& desktop, const std::string& action, ShortcutState& shortcuts,
                     RecorderState& recorder) {
    auto reg = announce_and_lock(app, action, shortcuts, &ShortcutRegistry::is_recording);
    if (!reg) return;
    // The registry is locked first and the recorder second, and both locks last until return, so
    // no other holder of the registry lock sees the recorder and its flag disagree halfway through
    // a start or stop.
    auto rec = recorder.recorder->lock();
    if (!rec) {
        error("Failed to lock recorder: " + rec.error());
        return;
    }
    // A recording its stream ended is over, whatever the registry last noted.
    bool recording = (*reg)->is_recording && recording_now(**rec);
    // At most one of the two is true. "toggle" starts when idle and stops when recording;
    // "stop-recording" when idle and "start-recording" when recording give neither, so such a
    // press has only its tone and event.
    bool start = !recording && action != "stop-recording";
    bool stop = recording && action != "start-recording";
    if (start) {
        info("[Shortcut] Starting recording...");
        auto r = start_recording(**rec, app);
        // The flag follows success only. After a failed start it is not set, so the next press of
        // a toggle tries to start again.
        if (r.ok()) {
            (*reg)->is_recording = true;
            info("[Shortcut] Recording started");
        } else {
            error("[Shortcut] Failed to start recording: " + r.error());
            tell_user(app, desktop, kHotkeyStartFailed, r.error());
        }
    } else if (stop) {
        info("[Shortcut] Stopping recording...");
        auto r = stop_recording(**rec, app);
        if (r.ok()) {
            (*reg)->is_recording = false;
            info("[Shortcut] Recording stopped: " + r.value().string());
        } else {
            error("[Shortcut] Failed to stop recording: " + r.error());
            tell_user(app, desktop, kHotkeyStopFailed, r.error());
        }
    }
}

}  // namespace

void emit_shortcut_triggered(fw::App& app, const std::string& action) {
    app.emit(kShortcutTriggeredEvent, fw::Json(action));
}

void handle_global_shortcut(fw::App& app, fw::Desktop& desktop, const std::string& action, ShortcutState& shortcuts,
                            RecorderState& recorder, const std::string& hotkey, hotkeys::KeyState state) {
    // One press and release would otherwise act twice, and a toggle would undo itself.
    if (state == hotkeys::KeyState::Released) return;
    info("Global shortcut triggered: " + hotkey + " -> " + action);
    if (!is_recorder_action(action)) {
        emit_shortcut_triggered(app, action);
        return;
    }
    // If the registry cannot be locked this reads false and the press goes to the recorder branch,
    // which then fails on the same lock, logs it and stops there.
    if (read_flag(shortcuts, &ShortcutRegistry::vad_mode)) voice_branch(app, action, shortcuts);
    else recorder_branch(app, desktop, action, shortcuts, recorder);
}

// Registering an accelerator that is already in the registry replaces it: the old hotkey is
// dropped first, then the new handler is registered, and the registry entry is overwritten only
// after that succeeded.
fw::Result<bool> shortcut_register(const std::shared_ptr<fw::Desktop>& desktop, fw::App& app, ShortcutConfig config,
                                   ShortcutState& shortcuts, RecorderState& recorder, hotkeys::GlobalShortcuts& keys) {
    bool present;
    {
        // The lock ends with this block, so it is not held during the calls into keys, whose
        // handlers lock the same registry.
        auto reg = shortcuts.registry->lock();
        if (!reg) return std::move(reg).take_error();
        present = (*reg)->shortcuts.count(config.accelerator) != 0;
    }
    // A failure here is ignored; whether the accelerator can be taken is settled by the
    // registration below.
    if (present) (void)keys.unregister_shortcut(config.accelerator);
    info("Attempting to register shortcut: " + config.accelerator);
    // The handler keeps its own share of the registry and the recorder; the hotkeys are the
    // app's state and released before the app goes, so the app outlives every call.
    auto handler = [app = &app, desktop, action = config.action, shortcuts, recorder](const std::string& hotkey,
                                                                                     hotkeys::KeyState st) mutable {
        // The lambda is mutable because its own copies of the two states are passed on by
        // non-const reference.
        handle_global_shortcut(*app, *desktop, action, shortcuts, recorder, hotkey, st);
    };
    auto r = keys.register_shortcut(config.accelerator, std::move(handler));
    if (!r.ok()) {
        error("Failed to register shortcut " + config.accelerator + ": " + r.error());
        return fw::Error(kRegisterFailed + r.error());
    }
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    // Logged before the next line moves config away. The key used there is still intact, since
    // std::move is only a cast and the contents move in the assignment, after the entry has been
    // looked up.
    info("Registered shortcut: " + config.accelerator + " -> " + config.action);
    (*reg)->shortcuts[config.accelerator] = std::move(config);
    return true;
}

fw::Result<bool> shortcut_unregister(std::string accelerator, ShortcutState& shortcuts, hotkeys::GlobalShortcuts& keys) {
    {
        auto reg = shortcuts.registry->lock();
        if (!reg) return std::move(reg).take_error();
        // An accelerator that is not in the registry ends here and never reaches the hotkey
        // service. Leaving the block gives the lock back before that service is called.
        if ((*reg)->shortcuts.erase(accelerator) == 0) return fw::Error(kNotFound + accelerator);
    }
    auto r = keys.unregister_shortcut(accelerator);
    if (!r.ok()) {
        error("Failed to unregister shortcut " + accelerator + ": " + r.error());
        return fw::Error(kUnregisterFailed + r.error());
    }
    info("Unregistered shortcut: " + accelerator);
    return true;
}

// Copies the configurations under the lock, so the caller's list stays valid while the registry
// changes.
fw::Result<std::vector<ShortcutConfig>> shortcut_getAll(ShortcutState& shortcuts) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    std::vector<ShortcutConfig> out;
    for (const auto& [_, c] : (*reg)->shortcuts) out.push_back(c);
    return out;
}

// Only notes the accelerator and its type; no hotkey is registered with the system. A second call
// for the same accelerator replaces the type.
fw::Result<bool> shortcut_registerConditional(std::string accelerator, std::string shortcutType,
                                              ShortcutState& shortcuts) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    (*reg)->conditional_shortcuts[accelerator] = ConditionalShortcut{accelerator, shortcutType};
    info("Registered conditional shortcut: " + accelerator + " (type: " + shortcutType + ")");
    return true;
}

fw::Result<bool> shortcut_unregisterConditional(std::string accelerator, ShortcutState& shortcuts) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    if ((*reg)->conditional_shortcuts.erase(accelerator) == 0) return fw::Error(kConditionalNotFound + accelerator);
    info("Unregistered conditional shortcut: " + accelerator);
    return true;
}

namespace {
// Sets recording_mode and nothing else; is_recording, which follows the audio recorder, is
// untouched.
fw::Result<bool> set_recording_mode(ShortcutState& shortcuts, bool on) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    (*reg)->recording_mode = on;
    info(on ? "Started shortcut recording mode" : "Stopped shortcut recording mode");
    return true;
}
}  // namespace

fw::Result<bool> shortcut_startRecording(ShortcutState& shortcuts) { return set_recording_mode(shortcuts, true); }
fw::Result<bool> shortcut_stopRecording(ShortcutState& shortcuts) { return set_recording_mode(shortcuts, false); }

// Sends the event a press would send, but does not go through the handler: no tone sounds and
// neither recorder nor dictation changes. The event type only appears in the log line.
fw::Result<bool> shortcut_debug_trigger(fw::App& app, std::string accelerator, std::optional<std::string> eventType,
                                        ShortcutState& shortcuts) {
    std::string action;
    {
        auto reg = shortcuts.registry->lock();
        if (!reg) return std::move(reg).take_error();
        auto it = (*reg)->shortcuts.find(accelerator);
        if (it == (*reg)->shortcuts.end()) return fw::Error(kDebugNotFound + accelerator);
        // Copied out so that the event can be sent after the lock is released.
        action = it->second.action;
    }
    info("DEBUG: Triggering shortcut " + accelerator + " with event type: " + eventType.value_or(kDefaultEventType));
    emit_shortcut_triggered(app, action);
    return true;
}

void declare_global_shortcuts_with(fw::CommandTable& t, GlobalShortcutsServices services) {
    auto desktop = services.desktop ? std::move(services.desktop) : fw::system_desktop();
    auto registry = fw::state<ShortcutState>("shortcutState");
    auto keys = fw::state<hotkeys::GlobalShortcuts>("globalShortcuts");
    // bind_front fills in the desktop, the function's first parameter. The descriptors that follow
    // must stay in the order of the remaining parameters.
    t.add("shortcut_register", std::bind_front(shortcut_register, std::move(desktop)), fw::app_handle,
          fw::arg<ShortcutConfig>("config"), registry, fw::state<RecorderState>("recorderState"), keys);
    t.add("shortcut_unregister", shortcut_unregister, fw::arg<std::string>("accelerator"), registry, keys);
    t.add("shortcut_getAll", shortcut_getAll, registry);
    t.add("shortcut_registerConditional", shortcut_registerConditional, fw::arg<std::string>("accelerator"),
          fw::arg<std::string>("shortcutType"), registry);
    t.add("shortcut_unregisterConditional", shortcut_unregisterConditional, fw::arg<std::string>("accelerator"),
          registry);
    t.add("shortcut_startRecording", shortcut_startRecording, registry);
    t.add("shortcut_stopRecording", shortcut_stopRecording, registry);
    t.add("shortcut_debug_trigger", shortcut_debug_trigger, fw::app_handle, fw::arg<std::string>("accelerator"),
          fw::arg<std::optional<std::string>>("eventType"), registry);
}

// Empty services leave the desktop null, which selects the system desktop.
void declare_global_shortcuts(fw::CommandTable& t) { declare_global_shortcuts_with(t, {}); }

}  // namespace corvanta::commands
