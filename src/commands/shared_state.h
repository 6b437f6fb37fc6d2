/*
 * Keeps the meeting, shortcut and clipboard records behind fw::Guarded, so a caller takes one lock
 * and works on a whole record at a time. The meeting and clipboard states are guarded directly.
 * The shortcut registry sits behind a shared pointer, so copies of its holder reach the same lock
 * and data.
 */
#pragma once
// Managed state shared with the meeting, hotkey and clipboard modules.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/codec.h"
#include "framework/guarded.h"

namespace corvanta::commands {

struct OverlayPosition {
    int32_t x = 100;
    int32_t y = 100;
    uint32_t width = 300;
    uint32_t height = 200;
};
CORVANTA_RECORD(OverlayPosition, x, y, width, height)

struct MeetingRecord {
    bool is_recording = false;
    bool is_paused = false;
    std::optional<uint64_t> start_time;  // Unix seconds
    uint64_t duration = 0;               // seconds
    bool meeting_mode = false;
    bool on_meetings_tab = false;
    bool overlay_visible = false;
    OverlayPosition overlay_position;
};
CORVANTA_RECORD(MeetingRecord, is_recording, is_paused, start_time, duration, meeting_mode, on_meetings_tab,
                overlay_visible, overlay_position)
using MeetingState = fw::Guarded<MeetingRecord>;

struct ShortcutConfig {
    std::string accelerator;
    std::string action;
    std::optional<std::string> description;
    bool enabled = true;
};
CORVANTA_RECORD(ShortcutConfig, accelerator, action, description, enabled)

// A record only: nothing is grabbed for it.
struct ConditionalShortcut {
    std::string accelerator;
    std::string shortcut_type;
    std::string condition = "meeting_mode";
};

struct ShortcutRegistry {
    // The key repeats the entry's own accelerator field, so an entry whose accelerator changes has
    // to move to the new key as well.
    std::map<std::string, ShortcutConfig> shortcuts;          // by accelerator
    std::map<std::string, ConditionalShortcut> conditional_shortcuts;  // by accelerator
    bool recording_mode = false;
    bool is_recording = false;
    bool vad_mode = false;
    bool vad_active = false;
};
// Every holder shares the one registry.
struct ShortcutState {
    // Copying a ShortcutState copies the pointer, but default-constructing one makes a new, empty
    // registry, so sharing needs a copy of an existing state.
    std::shared_ptr<fw::Guarded<ShortcutRegistry>> registry = std::make_shared<fw::Guarded<ShortcutRegistry>>();
};

struct ClipboardRecord {
    // No value differs from an empty string, which is a text too.
    std::optional<std::string> last_text;
};
using ClipboardState = fw::Guarded<ClipboardRecord>;

}  // namespace corvanta::commands
