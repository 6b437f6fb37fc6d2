#pragma once
// Meeting mode: the record's commands and the overlay window, both over MeetingState.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/shared_state.h"
#include "framework/command.h"
#include "framework/result.h"
#include "platform/screen/screen.h"

namespace corvanta::commands {

struct MeetingToggleRequest {
    bool enabled = false;
    std::optional<bool> with_recording;
};
CORVANTA_RECORD(MeetingToggleRequest, enabled, with_recording)

// Event: the insights forwarded to the pages.
inline constexpr const char* kInsightsUpdateEvent = "insights-update";
// Event: the meeting record after each change, in the form get_meeting_status answers.
inline constexpr const char* kMeetingStatusEvent = "meeting-status";

void declare_meeting_mode(fw::CommandTable& t);
// The overlay stands near the right edge of the screen's first display.
void declare_meeting_overlay(fw::CommandTable& t, std::shared_ptr<screen::Screen> screen);

inline constexpr const char* kOverlayLabel = "meeting-overlay";

}  // namespace corvanta::commands
