/*
 * Captures the first display as a PNG, returns it as base64 text, and registers the meeting
 * commands, including those of the mode, overlay and insights modules.
 */
#include "commands/meeting.h"

#include "commands/meeting_insights.h"
#include "commands/meeting_mode.h"
#include "utils/base64.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {
namespace {

constexpr const char* kGetScreensFailed = "Failed to get screens: ";
constexpr const char* kNoScreenSources = "No screen sources available";
constexpr const char* kCaptureFailed = "Failed to capture screen: ";
constexpr const char* kEncodeFailed = "Failed to encode PNG: ";

}  // namespace

fw::Result<std::string> meeting_capture_screenshot(screen::Screen& screen) {
    auto png = screen::first_display_png(screen, {kGetScreensFailed, kNoScreenSources, kCaptureFailed, kEncodeFailed});
    if (!png) return std::move(png).take_error();
    std::string text = base64::encode(png->data);
    // The size is that of the base64 text, not of the image: a PNG of 300 bytes is logged as 400.
    print_line("Screenshot captured, size: " + std::to_string(text.size()) + " bytes");
    return text;
}

void declare_meeting_with(fw::CommandTable& t, MeetingServices services) {
    auto screen = services.screen ? services.screen : screen::x11_screen();
    // The lambda keeps its own copy of the screen handle, and the overlay commands below receive
    // the same screen.
    t.add("meeting_capture_screenshot", [screen] { return meeting_capture_screenshot(*screen); });
    declare_meeting_mode(t);
    declare_meeting_overlay(t, screen);
    // Without an injected lookup, the insights commands read the environment of the process.
    declare_meeting_insights(t, services.env ? std::move(services.env) : fw::EnvFn(fw::process_env));
}

void declare_meeting(fw::CommandTable& t) { declare_meeting_with(t, {}); }

}  // namespace corvanta::commands
