// Meeting mode. Every test-and-change of the record is one lock hold, and its console line is
// printed inside it so lines follow the order of the changes. Window calls run with no lock held;
// the record changes only after the window call succeeded.
#include "commands/meeting_mode.h"

#include "commands/clock.h"
#include "framework/app.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {

namespace {

// Serves the page's commands for the meeting record and for a small overlay window, with
// MeetingState as the state they share. A command that changes the record takes the lock, edits,
// prints and calls announce before letting go, so pages receive complete records in the order of
// the changes. Overlay commands act on the window first and enter the record afterwards, so a
// failed window call leaves the record as it was. Taking the lock can itself fail, and that error
// goes back to the caller. Showing, hiding, moving and forwarding insights need the overlay to
// have been created.
constexpr const char* kAlreadyRecording = "Meeting is already being recorded";
constexpr const char* kNotRecording = "No meeting is being recorded";
constexpr const char* kModeSet = "Meeting mode set to: ";
constexpr const char* kOnTabSet = "On meetings tab set to: ";
constexpr const char* kToggleStart = "Starting recording mode with dual-stream audio processing";
constexpr const char* kToggleStop = "Stopping recording mode";
constexpr const char* kTestLine = "🧪 TEST IPC: meeting:test handler called successfully!";
constexpr const char* kTestMessage = "IPC communication working!";

constexpr const char* kOverlayPage = "meeting-overlay.html";
constexpr const char* kOverlayTitle = "Meeting Overlay";
constexpr const char* kCreateCalled = "✅ IPC HANDLER: meeting:create-overlay called";
constexpr const char* kAlreadyExistsLine = "⚠️ Overlay window already exists";
constexpr const char* kAlreadyExists = "Overlay already exists";
constexpr const char* kCreated = "✅ Meeting overlay window created";
constexpr const char* kCreateFailed = "Failed to create overlay window: ";
constexpr const char* kShowCalled = "✅ IPC HANDLER: meeting:show-overlay called";
constexpr const char* kShown = "✅ Meeting overlay shown";
constexpr const char* kShowFailed = "Failed to show overlay: ";
constexpr const char* kHidden = "✅ Meeting overlay hidden";
constexpr const char* kHideFailed = "Failed to hide overlay: ";
constexpr const char* kNotFound = "Overlay window not found";
constexpr const char* kNoManager = "Meeting window manager not available";
constexpr const char* kPositionFailed = "Failed to get position: ";
constexpr const char* kMoveFailed = "Failed to move overlay: ";
constexpr const char* kForwarded = "✅ Insights forwarded to overlay";

constexpr uint32_t kFallbackWidth = 1920;
// Measured from the display's right edge to the overlay's left edge. With the overlay 320 wide,
// 370 leaves a gap of 50 units on the right.
constexpr uint32_t kRightInset = 370;
constexpr int32_t kTop = 80;
constexpr uint32_t kWidth = 320, kHeight = 180;
// Logical units per move command, not physical pixels.
constexpr int32_t kStep = 10;

const char* flag(bool b) { return b ? "true" : "false"; }

fw::Json success() { return fw::Json{{"success", true}}; }

// Signed 32-bit arithmetic that wraps instead of overflowing.
int32_t wrap_add(int32_t a, int32_t b) {
    // Unsigned addition wraps by definition, whereas signed overflow is undefined behaviour. For
    // example, 2147483647 plus 10 gives -2147483639.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Every change of the record goes to the pages whole, sent within the lock hold that made it so
// that the events follow the order of the changes (emitting never blocks).
void announce(fw::App& app, const MeetingRecord& m) { app.emit(kMeetingStatusEvent, m); }

// --- the record

fw::Result<MeetingRecord> get_meeting_status(MeetingState& state) {
    MeetingRecord copy;
    {
        // The first star on `lock` opens the result and the second reaches the record through the
        // guard. This inner block ends the hold as soon as the copy is made.
        auto lock = state.lock();
        if (!lock) return std::move(lock).take_error();
        copy = **lock;
    }
    return copy;  // serialised after the lock is gone
}

fw::Result<bool> start_meeting_recording(fw::App& app, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    auto& m = **lock;
    // Test and change share one lock hold, so of two simultaneous starts one succeeds and the
    // other gets this error.
    if (m.is_recording) return fw::Error(kAlreadyRecording);
    m.is_recording = true;
    m.is_paused = false;
    // Whole Unix seconds. stop_meeting_recording subtracts this value from the current time to get
    // the duration.
    m.start_time = clock::unix_seconds();
    announce(app, m);
    return true;
}

fw::Result<bool> stop_meeting_recording(fw::App& app, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    auto& m = **lock;
    if (!m.is_recording) return fw::Error(kNotRecording);
    m.is_recording = false;
    m.is_paused = false;
    // start_time is optional, so without one the previous duration is left alone. It is not
    // cleared here and stays in the record after the stop.
    if (m.start_time) {
        uint64_t now = clock::unix_seconds();
        // Both values are unsigned, so subtracting a later start would wrap to a huge number. A
        // start at 1000 and a stop at 1600 give 600 seconds, and time spent paused is included.
        m.duration = now > *m.start_time ? now - *m.start_time : 0;  // a clock set back counts 0
    }
    announce(app, m);
    return true;
}

fw::Result<bool> pause_meeting_recording(fw::App& app, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    auto& m = **lock;
    if (!m.is_recording) return fw::Error(kNotRecording);
    // One command both pauses and resumes. The answer is the new state: true means now paused.
    m.is_paused = !m.is_paused;
    announce(app, m);
    return m.is_paused;
}

fw::Result<fw::Json> meeting_set_mode(fw::App& app, bool enabled, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    (*lock)->meeting_mode = enabled;
    // Only the mode flag changes here; starting or stopping a recording along with it is the work
    // of meeting_toggle_mode.
    print_line(std::string(kModeSet) + flag(enabled));
    announce(app, **lock);
    return success();
}

fw::Result<fw::Json> meeting_set_on_tab(fw::App& app, bool onTab, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    (*lock)->on_meetings_tab = onTab;
    print_line(std::string(kOnTabSet) + flag(onTab));
    announce(app, **lock);
    return success();
}

std::string render_optional(const std::optional<bool>& v) {
    // Keeps "not given" distinct from "given as false" on the console line.
    if (!v) return "None";
    return std::string("Some(") + flag(*v) + ")";
}

fw::Result<fw::Json> meeting_toggle_mode(fw::App& app, MeetingToggleRequest request, MeetingState& state) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    auto& m = **lock;
    m.meeting_mode = request.enabled;
    // An absent with_recording leaves the recording alone. When present, enabled with true starts
    // one, enabled with false changes nothing, and disabled stops one whichever value was given.
    if (request.with_recording) {
        if (request.enabled && *request.with_recording) {
            m.is_recording = true;
            m.start_time = clock::unix_seconds();
            print_line(kToggleStart);
        } else if (!request.enabled) {
            m.is_recording = false;
            print_line(kToggleStop);
        }
    }
    print_line(std::string("Meeting mode updated: enabled=") + flag(request.enabled) +
                 ", with_recording=" + render_optional(request.with_recording));
    announce(app, m);
    // The reply shows an absent with_recording as false; only the console line above keeps the
    // difference.
    return fw::Json{{"enabled", request.enabled},
                    {"success", true},
                    {"withRecording", request.with_recording.value_or(false)}};
}

fw::Json meeting_test() {
    print_line(kTestLine);
    return fw::Json{{"message", kTestMessage}, {"success", true}};
}

// --- the overlay

// The first display's width in logical units of the main window; 1920 when no display is known.
uint32_t screen_width(fw::App& app, screen::Screen& screen) {
    uint32_t w = kFallbackWidth;
    auto displays = screen.displays();
    // A failed query and an empty display list both keep the fallback, so the overlay can still be
    // placed.
    if (displays && !displays->empty()) w = displays->front().width;
    double scale = 1;
    if (auto main = app.get_window("main")) {
        auto s = main->scale_factor();
        // A missing main window, a failed query or a factor that is not positive leaves the scale
        // at 1, which also rules out dividing by zero.
        if (s && *s > 0) scale = *s;
    }
    // A width of 2560 at scale 2 gives 1280 logical units; fractions are cut off. The fallback
    // width is divided in the same way.
    return static_cast<uint32_t>(w / scale);
}

fw::WindowDecl overlay_decl(int32_t x) {
    fw::WindowDecl d;
    d.label = kOverlayLabel;
    d.url = kOverlayPage;
    d.title = kOverlayTitle;
    d.width = kWidth;
    d.height = kHeight;
    // The left edge is the one value that varies between calls; the rest of the declaration is
    // fixed.
    d.x = x;
    d.y = kTop;
    d.resizable = false;
    d.decorations = false;
    d.transparent = true;
    d.always_on_top = true;
    d.skip_taskbar = true;
    // Opening the overlay should not take the keyboard focus from the window in use.
    d.focus = false;
    d.visible = true;
    // The overlay shows the main page's own meeting: a second page process would cost its memory
    // for the whole meeting and keep nothing apart that the main page does not already hold.
    d.shares_process_with = "main";
    return d;
}

fw::Result<fw::Json> meeting_create_overlay(fw::App& app, MeetingState& state, screen::Screen& screen) {
    print_line(kCreateCalled);
    // A repeated create counts as success but changes nothing: the record is untouched, no event
    // is sent, and a hidden overlay stays hidden.
    if (app.get_window(kOverlayLabel)) {
        print_line(kAlreadyExistsLine);
        return fw::Json{{"message", kAlreadyExists}, {"success", true}};
    }
    // 1920 at scale 1 gives x = 1550, and at scale 1.5 it gives 1280 - 370 = 910. For a width
    // below 370 the unsigned subtraction wraps and the cast turns it negative: 300 gives -70.
    int32_t x = static_cast<int32_t>(screen_width(app, screen) - kRightInset);
    auto w = app.create_window(overlay_decl(x));
    if (!w) return fw::Error(kCreateFailed + w.error());
    // Taken only now, so that the display query and the window creation run without it. The
    // position stored next is the one the window was declared with.
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    (*lock)->overlay_visible = true;
    (*lock)->overlay_position = OverlayPosition{x, kTop, kWidth, kHeight};
    print_line(kCreated);
    announce(app, **lock);
    return success();
}

// The shared ending of show and hide, called once the window call has succeeded. It records the
// visibility, prints the given line and announces the change.
fw::Result<fw::Json> set_visible(fw::App& app, MeetingState& state, bool visible, const char* line) {
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    (*lock)->overlay_visible = visible;
    print_line(line);
    announce(app, **lock);
    return success();
}

fw::Result<fw::Json> meeting_show_overlay(fw::App& app, MeetingState& state) {
    print_line(kShowCalled);
    auto w = app.get_window(kOverlayLabel);
    if (!w) return fw::Error(kNotFound);
    // A failure returns before set_visible, so the record never claims a visibility the window
    // refused.
    if (auto r = w->show(); !r) return fw::Error(kShowFailed + r.error());
    return set_visible(app, state, true, kShown);
}

fw::Result<fw::Json> meeting_hide_overlay(fw::App& app, MeetingState& state) {
    auto w = app.get_window(kOverlayLabel);
    if (!w) return fw::Error(kNotFound);
    if (auto r = w->hide(); !r) return fw::Error(kHideFailed + r.error());
    return set_visible(app, state, false, kHidden);
}

struct Move {
    // Offsets in logical units; y grows downwards, so moving up is negative.
    int32_t dx, dy;
    const char* line;
};
constexpr Move kUp{0, -kStep, "✅ Overlay moved up"};
constexpr Move kDown{0, kStep, "✅ Overlay moved down"};
constexpr Move kLeft{-kStep, 0, "✅ Overlay moved left"};
constexpr Move kRight{kStep, 0, "✅ Overlay moved right"};

// The window reports and takes physical pixels; the step is in logical units of the overlay.
fw::Result<fw::Json> move_overlay(fw::App& app, MeetingState& state, const Move& mv) {
    auto w = app.get_window(kOverlayLabel);
    // A missing overlay is an ordinary reply with success false here, while show and hide fail the
    // command for the same condition. A page has to handle both forms.
    if (!w) return fw::Json{{"error", kNoManager}, {"success", false}};
    auto pos = w->outer_position();
    if (!pos) return fw::Error(kPositionFailed + pos.error());
    auto scale = w->scale_factor();
    if (!scale) return fw::Error(kPositionFailed + scale.error());
    // A factor that is not positive counts as 1, because step divides by it.
    double s = *scale > 0 ? *scale : 1;
    auto step = [s](int32_t physical, int32_t d) {
        // Converts to logical units, adds the step and converts back. At scale 1.5, physical 150
        // becomes 100, then 110, then 165, so 10 units move the window 15 pixels. Both conversions
        // cut fractions towards zero.
        int32_t logical = static_cast<int32_t>(physical / s);
        return static_cast<int32_t>(wrap_add(logical, d) * s);
    };
    // The axis that does not move takes the same path with a step of 0, so rounding can still
    // shift it: at scale 1.5, physical 100 becomes logical 66 and then 99.
    if (auto r = w->set_position(step(pos->first, mv.dx), step(pos->second, mv.dy)); !r)
        return fw::Error(kMoveFailed + r.error());
    auto lock = state.lock();
    if (!lock) return std::move(lock).take_error();
    auto& p = (*lock)->overlay_position;
    // The record is already in logical units, so the step is added directly. It is not read back
    // from the window.
    p.x = wrap_add(p.x, mv.dx);
    p.y = wrap_add(p.y, mv.dy);
    print_line(mv.line);
    announce(app, **lock);
    return success();
}

fw::Result<fw::Json> meeting_move_overlay_up(fw::App& app, MeetingState& state) { return move_overlay(app, state, kUp); }
fw::Result<fw::Json> meeting_move_overlay_down(fw::App& app, MeetingState& state) { return move_overlay(app, state, kDown); }
fw::Result<fw::Json> meeting_move_overlay_left(fw::App& app, MeetingState& state) { return move_overlay(app, state, kLeft); }
fw::Result<fw::Json> meeting_move_overlay_right(fw::App& app, MeetingState& state) {
    return move_overlay(app, state, kRight);
}

fw::Result<fw::Json> meeting_forward_insights(fw::App& app, std::vector<fw::FreeJson> insights) {
    // The overlay must exist, even though the event below is emitted through the app and names no
    // window.
    if (!app.get_window(kOverlayLabel)) return fw::Error(kNotFound);
    fw::OJson payload = fw::OJson::array();  // in the page's key order
    // The command owns the list, so each value can be moved rather than copied. An empty list is
    // still sent, as an empty array.
    for (auto& i : insights) payload.push_back(std::move(i.value));
    app.emit(kInsightsUpdateEvent, payload);
    print_line(kForwarded);
    return success();
}

}  // namespace

void declare_meeting_mode(fw::CommandTable& t) {
    // The entries after each function stand in the order of its parameters; a change to a
    // signature must be repeated here.
    t.add("get_meeting_status", get_meeting_status, fw::state<MeetingState>("state"));
    t.add("start_meeting_recording", start_meeting_recording, fw::app_handle, fw::state<MeetingState>("state"));
    t.add("stop_meeting_recording", stop_meeting_recording, fw::app_handle, fw::state<MeetingState>("state"));
    t.add("pause_meeting_recording", pause_meeting_recording, fw::app_handle, fw::state<MeetingState>("state"));
    t.add("meeting_set_mode", meeting_set_mode, fw::app_handle, fw::arg<bool>("enabled"),
          fw::state<MeetingState>("state"));
    t.add("meeting_set_on_tab", meeting_set_on_tab, fw::app_handle, fw::arg<bool>("onTab"),
          fw::state<MeetingState>("state"));
    t.add("meeting_toggle_mode", meeting_toggle_mode, fw::app_handle, fw::arg<MeetingToggleRequest>("request"),
          fw::state<MeetingState>("state"));
    t.add("meeting_test", meeting_test);
}

void declare_meeting_overlay(fw::CommandTable& t, std::shared_ptr<screen::Screen> screen) {
    auto st = fw::state<MeetingState>("state");
    // The lambda's own shared pointer keeps the screen alive for as long as the command is
    // registered. It is dereferenced without a test, so it must not be null.
    t.add("meeting_create_overlay",
          [screen](fw::App& app, MeetingState& state) { return meeting_create_overlay(app, state, *screen); },
          fw::app_handle, st);
    t.add("meeting_show_overlay", meeting_show_overlay, fw::app_handle, st);
    t.add("meeting_hide_overlay", meeting_hide_overlay, fw::app_handle, st);
    t.add("meeting_move_overlay_up", meeting_move_overlay_up, fw::app_handle, st);
    t.add("meeting_move_overlay_down", meeting_move_overlay_down, fw::app_handle, st);
    t.add("meeting_move_overlay_left", meeting_move_overlay_left, fw::app_handle, st);
    t.add("meeting_move_overlay_right", meeting_move_overlay_right, fw::app_handle, st);
    t.add("meeting_forward_insights", meeting_forward_insights, fw::app_handle,
          fw::arg<std::vector<fw::FreeJson>>("insights"));
}

}  // namespace corvanta::commands
