#pragma once
// Hotkeys configured at run time: the registry commands and what a registered hotkey does.
#include <optional>
#include <string>
#include <vector>

#include "commands/native_audio.h"
#include "commands/shared_state.h"
#include "framework/app.h"
#include "framework/command.h"
#include "framework/facilities.h"
#include "platform/hotkeys/hotkeys.h"

namespace corvanta::commands {

// "shortcut-triggered" with the action as a JSON string.
void emit_shortcut_triggered(fw::App& app, const std::string& action);

// One press or release of a registered hotkey bound to `action`; a failure it cannot answer
// goes to `desktop` as a notification.
void handle_global_shortcut(fw::App& app, fw::Desktop& desktop, const std::string& action, ShortcutState& shortcuts,
                            RecorderState& recorder, const std::string& hotkey, hotkeys::KeyState state);

fw::Result<bool> shortcut_register(const std::shared_ptr<fw::Desktop>& desktop, fw::App& app, ShortcutConfig config,
                                   ShortcutState& shortcuts, RecorderState& recorder, hotkeys::GlobalShortcuts& keys);
fw::Result<bool> shortcut_unregister(std::string accelerator, ShortcutState& shortcuts, hotkeys::GlobalShortcuts& keys);
fw::Result<std::vector<ShortcutConfig>> shortcut_getAll(ShortcutState& shortcuts);
fw::Result<bool> shortcut_registerConditional(std::string accelerator, std::string shortcutType,
                                              ShortcutState& shortcuts);
fw::Result<bool> shortcut_unregisterConditional(std::string accelerator, ShortcutState& shortcuts);
fw::Result<bool> shortcut_startRecording(ShortcutState& shortcuts);
fw::Result<bool> shortcut_stopRecording(ShortcutState& shortcuts);
fw::Result<bool> shortcut_debug_trigger(fw::App& app, std::string accelerator, std::optional<std::string> eventType,
                                        ShortcutState& shortcuts);

// Events of the hotkey handler: the action of a triggered shortcut, and push-to-talk's stop
// ({"reason": "shortcut"}) and start request ({}).
inline constexpr const char* kShortcutTriggeredEvent = "shortcut-triggered";
inline constexpr const char* kVadStartRequestedEvent = "vad:start-requested";

// The hotkeys themselves are the app's: a managed hotkeys::GlobalShortcuts, one per app, as its
// grabs and their thread are.
struct GlobalShortcutsServices {
    std::shared_ptr<fw::Desktop> desktop = nullptr;  // null: the system desktop
};

void declare_global_shortcuts_with(fw::CommandTable& t, GlobalShortcutsServices services);
void declare_global_shortcuts(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
