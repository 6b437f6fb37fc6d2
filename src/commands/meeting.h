#pragma once
// The meeting module: meeting mode, its overlay and insights, and a picture of the screen for
// them. Its commands are declared in one place (declare_meeting_with); what they reach outside
// the process comes in through MeetingServices so tests can hand in fakes.
#include <memory>
#include <string>

#include "framework/command.h"
#include "framework/paths.h"
#include "platform/screen/screen.h"

namespace corvanta::commands {

struct MeetingServices {
    std::shared_ptr<screen::Screen> screen = nullptr;  // null: the X11 screen
    fw::EnvFn env = nullptr;  // the upload token's fallback; null: the process environment, read at each call
};

// The first display as the base64 text of its PNG file.
fw::Result<std::string> meeting_capture_screenshot(screen::Screen& screen);

void declare_meeting_with(fw::CommandTable& t, MeetingServices services);
void declare_meeting(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
