#pragma once
// Meeting mode: the record's commands and the overlay window, both over MeetingState.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/shared_state.h"
#include "framework/command.h"
#include "framework/result.h"

namespace corvanta::commands {

struct MeetingToggleRequest {
    bool enabled = false;
    std::optional<bool> with_recording;
};
CORVANTA_RECORD(MeetingToggleRequest, enabled, with_recording)

void declare_meeting_mode(fw::CommandTable& t);
void declare_meeting_overlay(fw::CommandTable& t);

inline constexpr const char* kOverlayLabel = "meeting-overlay";

namespace meeting_detail {
// Widths of the displays in enumeration order, physical pixels. Replaced in tests.
using DisplayWidths = std::function<fw::Result<std::vector<uint32_t>>()>;
fw::Result<std::vector<uint32_t>> display_widths();
void set_display_widths(DisplayWidths fn);
}  // namespace meeting_detail

}  // namespace corvanta::commands
