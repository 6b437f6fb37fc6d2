/*
 * Runs the meeting mode and overlay commands against a fake screen, fake windows and a settable
 * clock, and checks the reply, the console output and the shared meeting record after the calls.
 * Test and app hold the same record object, so a test can also lock or read it directly. Commands
 * change the record, and the status command and the status event both show it whole. Most tests
 * are sequences in which a call relies on what earlier ones left behind, so the order of their
 * rows matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "commands/clock.h"
#include "commands/meeting_mode.h"
#include "support/fake_screen.h"
#include "support/console_capture.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using commands::MeetingState;
using namespace std::chrono;

// The record before a command has changed it, as exact text with its key order. The overlay size
// of 300 by 200 is a starting value; creating the overlay replaces it with 320 by 180.
constexpr const char* kInitial =
    R"({"is_recording":false,"is_paused":false,"start_time":null,"duration":0,"meeting_mode":false,)"
    R"("on_meetings_tab":false,"overlay_visible":false,"overlay_position":{"x":100,"y":100,"width":300,"height":200}})";

// A command's reply and the console text it produced, kept apart because some commands print
// before they fail.
struct Printed {
    testing::CallResult reply;
    std::string out;
};

// The meeting commands over a fresh record, a settable clock and a settable display list.
class Meeting : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock reads now_ at each call, so a test moves time by assigning to it. The lambda
        // holds this fixture's pointer, which is why TearDown has to take it out again.
        commands::clock::set([this] { return system_clock::time_point(seconds(now_.load())); });
        widths(std::vector<uint32_t>{2560, 1920});
        fw::CommandTable t;
        commands::declare_meeting_mode(t);
        // The commands share the fake screen by pointer, so a test can change the displays after
        // the app has been built.
        commands::declare_meeting_overlay(t, screen_);
        testing::TestAppOptions o;
        // Hands the app the fixture's own record, which lets a test poison its lock or read it
        // without a command.
        o.setup = [this](fw::App& a) { a.manage(state_, "MeetingState"); };
        app_ = std::make_unique<testing::TestApp>(std::move(t), std::move(o));
    }
    // A clock left in place would read a fixture that no longer exists.
    void TearDown() override { commands::clock::set(nullptr); }
    // The displays, left to right, all 1600 high; an error makes the enumeration fail.
    void widths(fw::Result<std::vector<uint32_t>> r) {
        // List and error are both reset first, so an error from an earlier call does not outlive a
        // new list.
        screen_->list.clear();
        screen_->list_error.reset();
        if (!r) {
            screen_->list_error = r.error();
            return;
        }
        int32_t x = 0;
        for (auto w : *r) {
            // Each display starts where the one before it ends: widths 2560 and 1920 give left
            // edges 0 and 2560, named "m0" and "m2560".
            screen_->list.push_back({x, 0, w, 1600, "m" + std::to_string(x)});
            x += static_cast<int32_t>(w);
        }
    }
    Printed run(const std::string& command, const std::string& args = "{}") {
        // The capture starts before the command and is read after it, so the text holds this one
        // call.
        testing::Console console;
        auto r = app_->call(command, args);
        return {r, console.take()};
    }
    fw::Json status() { return fw::Json::parse(app_->call("get_meeting_status").text); }
    // "recording paused start duration mode", e.g. "T F 1000 0 F".
    std::string brief() {
        // One status call feeds the five fields, so they belong to the same moment. A start time
        // of null is shown as "-".
        auto s = status();
        auto b = [](const fw::Json& v) { return v.get<bool>() ? "T" : "F"; };
        return std::string(b(s["is_recording"])) + " " + b(s["is_paused"]) + " " +
               (s["start_time"].is_null() ? "-" : std::to_string(s["start_time"].get<uint64_t>())) + " " +
               std::to_string(s["duration"].get<uint64_t>()) + " " + b(s["meeting_mode"]);
    }
    std::string position() {
        auto p = status()["overlay_position"];
        return std::to_string(p["x"].get<int>()) + "," + std::to_string(p["y"].get<int>()) + "," +
               std::to_string(p["width"].get<int>()) + "," + std::to_string(p["height"].get<int>());
    }
    // Null until an overlay has been created, so a caller that may come earlier has to check.
    std::shared_ptr<testing::FakeWindow> overlay() { return app_->window(commands::kOverlayLabel); }
    // The payloads of the events of this name so far, in order.
    std::vector<std::string> named(const std::string& event) {
        std::vector<std::string> out;
        for (auto& [name, payload] : app_->events())
            if (name == event) out.push_back(payload);
        return out;
    }

    // The clock in whole seconds since 1970. It is atomic because the racing test has several
    // threads reading it through the commands.
    std::atomic<long long> now_{1000};
    std::shared_ptr<screen::FakeScreen> screen_ = std::make_shared<screen::FakeScreen>();
    // Declared before the app, so it is destroyed after it: members go in reverse order.
    std::shared_ptr<MeetingState> state_ = std::make_shared<MeetingState>();
    std::unique_ptr<testing::TestApp> app_;
};

TEST_F(Meeting, StatusAtStartUp) { EXPECT_EQ(app_->call("get_meeting_status").text, kInitial); }

// The toggle rules the rows pin down: enabled with with_recording true starts a recording, even
// over a running one. Not enabled with with_recording given stops it, whether that value is true
// or false. In the other combinations the recording is left alone and only the mode changes. The
// key is read in snake case, so withRecording in a request is taken as not given.
TEST_F(Meeting, TransitionsAndToggleRows) {
    const std::string none = "\n";
    // The rows form one sequence over one record, so they cannot be reordered or run alone. A
    // start sets start_time and clears the pause but keeps the old duration. The stop command
    // computes the duration: started at 1000 and stopped at 1020 gives 20.
    struct Step {
        long long at;
        const char* command;
        std::string args;
        bool ok;
        // For the pause command this is the new state, not success: "true" when it paused and
        // "false" when it resumed.
        std::string reply;
        std::string out;
        std::string after;  // brief()
    } steps[] = {
        {1000, "start_meeting_recording", "{}", true, "true", "", "T F 1000 0 F"},
        {1005, "start_meeting_recording", "{}", false, "Meeting is already being recorded", "", "T F 1000 0 F"},
        {1006, "pause_meeting_recording", "{}", true, "true", "", "T T 1000 0 F"},
        {1007, "start_meeting_recording", "{}", false, "Meeting is already being recorded", "", "T T 1000 0 F"},
        {1008, "pause_meeting_recording", "{}", true, "false", "", "T F 1000 0 F"},
        {1009, "pause_meeting_recording", "{}", true, "true", "", "T T 1000 0 F"},
        {1020, "stop_meeting_recording", "{}", true, "true", "", "F F 1000 20 F"},  // the pause counts
        {1021, "stop_meeting_recording", "{}", false, "No meeting is being recorded", "", "F F 1000 20 F"},
        {1021, "pause_meeting_recording", "{}", false, "No meeting is being recorded", "", "F F 1000 20 F"},
        {1030, "meeting_toggle_mode", R"({"request":{"enabled":true,"with_recording":true}})", true,
         R"({"enabled":true,"success":true,"withRecording":true})",
         "Starting recording mode with dual-stream audio processing\n"
         "Meeting mode updated: enabled=true, with_recording=Some(true)\n",
         "T F 1030 20 T"},
        {1031, "pause_meeting_recording", "{}", true, "true", "", "T T 1030 20 T"},
        {1040, "meeting_toggle_mode", R"({"request":{"enabled":true,"with_recording":true}})", true,
         R"({"enabled":true,"success":true,"withRecording":true})",
         "Starting recording mode with dual-stream audio processing\n"
         "Meeting mode updated: enabled=true, with_recording=Some(true)\n",
         "T T 1040 20 T"},  // no already-recording test, the pause stays
        {1050, "meeting_toggle_mode", R"({"request":{"enabled":false,"with_recording":false}})", true,
         R"({"enabled":false,"success":true,"withRecording":false})",
         "Stopping recording mode\nMeeting mode updated: enabled=false, with_recording=Some(false)\n",
         "F T 1040 20 F"},  // no new duration
        {1060, "start_meeting_recording", "{}", true, "true", "", "T F 1060 20 F"},
        {1061, "meeting_toggle_mode", R"({"request":{"enabled":true,"withRecording":true}})", true,
         R"({"enabled":true,"success":true,"withRecording":false})",
         "Meeting mode updated: enabled=true, with_recording=None\n", "T F 1060 20 T"},
        {1062, "meeting_toggle_mode", R"({"request":{"enabled":true,"with_recording":false}})", true,
         R"({"enabled":true,"success":true,"withRecording":false})",
         "Meeting mode updated: enabled=true, with_recording=Some(false)\n", "T F 1060 20 T"},
        {1063, "meeting_toggle_mode", R"({"request":{"enabled":false,"with_recording":null}})", true,
         R"({"enabled":false,"success":true,"withRecording":false})",
         "Meeting mode updated: enabled=false, with_recording=None\n", "T F 1060 20 F"},
        {1070, "meeting_toggle_mode", R"({"request":{"enabled":false,"with_recording":true}})", true,
         R"({"enabled":false,"success":true,"withRecording":true})",
         "Stopping recording mode\nMeeting mode updated: enabled=false, with_recording=Some(true)\n",
         "F F 1060 20 F"},
        {1071, "meeting_set_mode", R"({"enabled":true})", true, R"({"success":true})",
         "Meeting mode set to: true\n", "F F 1060 20 T"},
        {1072, "meeting_set_on_tab", R"({"onTab":true})", true, R"({"success":true})",
         "On meetings tab set to: true\n", "F F 1060 20 T"},
        {1073, "meeting_test", "{}", true, R"({"message":"IPC communication working!","success":true})",
         "🧪 TEST IPC: meeting:test handler called successfully!\n", "F F 1060 20 T"},
    };
    for (const auto& s : steps) {
        // Time must be set before the call, since the commands read the clock while they run.
        now_ = s.at;
        auto p = run(s.command, s.args);
        SCOPED_TRACE(std::to_string(s.at) + " " + s.command + " " + s.args);
        EXPECT_EQ(p.reply.ok, s.ok);
        EXPECT_EQ(p.reply.text, s.reply);
        EXPECT_EQ(p.out, s.out);
        EXPECT_EQ(brief(), s.after);
    }
    // The tab flag is not part of the short form compared above, so it is checked once at the end.
    EXPECT_TRUE(status()["on_meetings_tab"].get<bool>());
}

TEST_F(Meeting, ClockBefore1970AndSetBack) {
    // A time before 1970 is recorded as start 0 instead of wrapping to a huge unsigned number. The
    // stop at the same time then gives duration 0.
    now_ = -5;
    ASSERT_EQ(app_->call("start_meeting_recording").text, "true");
    EXPECT_EQ(brief(), "T F 0 0 F");
    ASSERT_EQ(app_->call("stop_meeting_recording").text, "true");
    now_ = 500;
    ASSERT_EQ(app_->call("start_meeting_recording").text, "true");
    // 400 - 500 is negative, and the duration has no sign, so it is held at 0 while the start time
    // stays 500.
    now_ = 400;  // set back before the stop
    ASSERT_EQ(app_->call("stop_meeting_recording").text, "true");
    EXPECT_EQ(brief(), "F F 500 0 F");
}

// Testing for a running recording and starting one must happen under a single lock. Apart, two
// threads could both see "not recording" and both report success.
TEST_F(Meeting, RacingStartsHaveOneWinner) {
    std::atomic<int> wins{0}, refusals{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            // The app is called directly because the run helper would set up a console capture in
            // each thread.
            auto r = app_->call("start_meeting_recording");
            (r.ok ? wins : refusals)++;
        });
    // The counters are final only once the threads have been joined.
    for (auto& t : ts) t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_EQ(refusals, 7);
}

TEST_F(Meeting, PoisonedLockRefusesAndChangesNothing) {
    try {
        // The exception leaves the block while the lock is held, and releasing it during unwinding
        // marks it as poisoned.
        auto l = state_->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // The create row must come before hide and move: it makes the window before it fails on the
    // record, and without a window those commands would answer something else than the lock error.
    const char* commands[][2] = {
        {"get_meeting_status", "{}"},       {"start_meeting_recording", "{}"},
        {"stop_meeting_recording", "{}"},   {"pause_meeting_recording", "{}"},
        {"meeting_set_mode", R"({"enabled":true})"}, {"meeting_set_on_tab", R"({"onTab":true})"},
        {"meeting_toggle_mode", R"({"request":{"enabled":true,"with_recording":true}})"},
        {"meeting_create_overlay", "{}"},   {"meeting_hide_overlay", "{}"},
        {"meeting_move_overlay_up", "{}"},
    };
    for (auto& c : commands) {
        auto p = run(c[0], c[1]);
        EXPECT_FALSE(p.reply.ok) << c[0];
        EXPECT_EQ(p.reply.text, fw::kPoisonedLock) << c[0];
        // Only the confirming line is ruled out. Creating the overlay, for one, prints a line
        // before it reaches the lock.
        EXPECT_EQ(p.out.find("Meeting mode"), std::string::npos) << c[0];
    }
    EXPECT_EQ(run("meeting_test").reply.ok, true);  // reads no state
    // The window exists although the record could not be updated.
    EXPECT_NE(overlay(), nullptr);
    // The status command refuses as well, so the record is read past the poison. It still equals
    // the starting text, so none of the refused commands changed it in part.
    EXPECT_EQ(fw::dump(fw::encode(*state_->lock_ignoring_poison())), kInitial);
}

TEST_F(Meeting, BridgeRefusesBadRequests) {
    // Missing request, missing field, text where a boolean belongs, a number for the optional
    // flag, and a request that is no object. The empty output shows that the command body did not
    // start.
    for (const char* args : {R"({})", R"({"request":{}})", R"({"request":{"enabled":"true"}})",
                             R"({"request":{"enabled":true,"with_recording":1}})", R"({"request":true})"}) {
        auto p = run("meeting_toggle_mode", args);
        EXPECT_FALSE(p.reply.ok) << args;
        EXPECT_EQ(p.out, "") << args;
    }
    EXPECT_NE(run("meeting_toggle_mode", R"({"request":true})").reply.text.find("struct MeetingToggleRequest"),
              std::string::npos);
    EXPECT_EQ(status()["meeting_mode"], false);
    EXPECT_FALSE(run("meeting_set_mode", R"({"enabled":1})").reply.ok);
    // This argument is named in camel case, unlike with_recording inside the toggle request, so
    // the snake case spelling is refused as missing.
    EXPECT_FALSE(run("meeting_set_on_tab", R"({"on_tab":true})").reply.ok);
}

TEST_F(Meeting, OverlayIsCreatedWithItsSettings) {
    auto p = run("meeting_create_overlay");
    ASSERT_TRUE(p.reply.ok) << p.reply.text;
    EXPECT_EQ(p.reply.text, R"({"success":true})");
    EXPECT_EQ(p.out, "✅ IPC HANDLER: meeting:create-overlay called\n✅ Meeting overlay window created\n");
    auto& decls = app_->platform().decls;
    ASSERT_EQ(decls.size(), 2u);  // the main window, then the overlay
    const auto& d = decls.back();
    EXPECT_EQ(d.label, "meeting-overlay");
    EXPECT_EQ(d.url, "meeting-overlay.html");
    EXPECT_EQ(d.title, "Meeting Overlay");
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    // The first display is 2560 wide and the overlay 320; 2560 - 320 - 50 leaves x = 2190.
    EXPECT_EQ(d.x, 2190);
    EXPECT_EQ(d.y, 80);
    EXPECT_FALSE(d.resizable);
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.transparent);
    EXPECT_TRUE(d.always_on_top);
    EXPECT_TRUE(d.skip_taskbar);
    EXPECT_FALSE(d.focus);
    EXPECT_TRUE(d.visible);
    EXPECT_TRUE(status()["overlay_visible"].get<bool>());
    // The record takes over the size and place the window was created with, in place of its
    // starting values.
    EXPECT_EQ(position(), "2190,80,320,180");
}

TEST_F(Meeting, OverlayXFromTheFirstDisplay) {
    // x is the logical width of the first display less 370. The main window's scale divides the
    // width first: 2560 / 2 - 370 = 910. An error or an empty list falls back to a width of 1920,
    // giving 1550. The largest unsigned width turns into -1 as a signed number, hence -371.
    struct Case {
        fw::Result<std::vector<uint32_t>> widths;
        double main_scale;
        int32_t x;
    } cases[] = {
        {std::vector<uint32_t>{2560}, 1, 2190},
        {std::vector<uint32_t>{1280, 2560}, 1, 910},  // the first, not the widest
        {fw::Error("no display"), 1, 1550},
        {std::vector<uint32_t>{}, 1, 1550},
        {std::vector<uint32_t>{2560}, 2, 910},
        {std::vector<uint32_t>{0}, 1, -370},
        {std::vector<uint32_t>{4294967295u}, 1, -371},  // wraps as signed 32-bit
    };
    for (const auto& c : cases) {
        widths(c.widths);
        app_->window("main")->scale = c.main_scale;
        // Marks the previous overlay as closed. Otherwise the create command would report that one
        // exists already and compute no new position.
        if (auto w = overlay()) w->closed = true;
        ASSERT_TRUE(run("meeting_create_overlay").reply.ok);
        EXPECT_EQ(status()["overlay_position"]["x"].get<int32_t>(), c.x);
        // The window declaration and the record must agree. The last declaration is the one from
        // this row.
        EXPECT_EQ(app_->platform().decls.back().x, c.x);
    }
}

TEST_F(Meeting, SecondCreateChangesNothingEvenWhenHidden) {
    ASSERT_TRUE(run("meeting_create_overlay").reply.ok);
    auto p = run("meeting_hide_overlay");
    EXPECT_EQ(p.reply.text, R"({"success":true})");
    EXPECT_EQ(p.out, "✅ Meeting overlay hidden\n");
    EXPECT_FALSE(status()["overlay_visible"].get<bool>());
    EXPECT_FALSE(overlay()->visible);
    // A display this wide would put a new overlay at x = 1550, so the unchanged 2190 below proves
    // that the second create did not compute the position again.
    widths(std::vector<uint32_t>{1920});
    p = run("meeting_create_overlay");
    EXPECT_TRUE(p.reply.ok);
    EXPECT_EQ(p.reply.text, R"({"message":"Overlay already exists","success":true})");
    EXPECT_EQ(p.out, "✅ IPC HANDLER: meeting:create-overlay called\n⚠️ Overlay window already exists\n");
    EXPECT_EQ(app_->platform().decls.size(), 2u);
    EXPECT_FALSE(status()["overlay_visible"].get<bool>());
    // Creating again does not bring a hidden overlay back; that takes the show command.
    EXPECT_FALSE(overlay()->visible);
    EXPECT_EQ(position(), "2190,80,320,180");

    p = run("meeting_show_overlay");
    EXPECT_EQ(p.reply.text, R"({"success":true})");
    EXPECT_EQ(p.out, "✅ IPC HANDLER: meeting:show-overlay called\n✅ Meeting overlay shown\n");
    EXPECT_TRUE(status()["overlay_visible"].get<bool>());
    EXPECT_TRUE(overlay()->visible);
}

TEST_F(Meeting, WithoutAWindow) {
    // Show and hide refuse the call when there is no window. The move commands succeed as calls
    // and report the failure inside their reply, so a caller has to look at the success field.
    // Show prints its line before it looks for the window, hide prints nothing.
    struct Case {
        const char* command;
        bool ok;
        std::string reply, out;
    } cases[] = {
        {"meeting_show_overlay", false, "Overlay window not found", "✅ IPC HANDLER: meeting:show-overlay called\n"},
        {"meeting_hide_overlay", false, "Overlay window not found", ""},
        {"meeting_move_overlay_up", true, R"({"error":"Meeting window manager not available","success":false})", ""},
        {"meeting_move_overlay_right", true, R"({"error":"Meeting window manager not available","success":false})",
         ""},
    };
    for (const auto& c : cases) {
        auto p = run(c.command);
        EXPECT_EQ(p.reply.ok, c.ok) << c.command;
        EXPECT_EQ(p.reply.text, c.reply) << c.command;
        EXPECT_EQ(p.out, c.out) << c.command;
    }
    EXPECT_EQ(app_->call("get_meeting_status").text, kInitial);
}

TEST_F(Meeting, FailingWindowCallsCarryTheirPrefixAndLeaveTheRecord) {
    // The create command has already printed its first line when the window fails, so that line
    // appears without the confirming one.
    app_->platform().fail_create = "builder broke";
    auto p = run("meeting_create_overlay");
    EXPECT_EQ(p.reply.text, "Failed to create overlay window: builder broke");
    EXPECT_EQ(p.out, "✅ IPC HANDLER: meeting:create-overlay called\n");
    EXPECT_EQ(app_->call("get_meeting_status").text, kInitial);
    app_->platform().fail_create.clear();
    ASSERT_TRUE(run("meeting_create_overlay").reply.ok);
    // Hiding first makes the record say "not visible", so a failed show that still updated the
    // record would be noticed below.
    ASSERT_TRUE(run("meeting_hide_overlay").reply.ok);
    const std::string before = app_->call("get_meeting_status").text;

    struct Case {
        const char *op, *command, *error;
    } cases[] = {
        {"show", "meeting_show_overlay", "Failed to show overlay: boom"},
        {"hide", "meeting_hide_overlay", "Failed to hide overlay: boom"},
        {"outer_position", "meeting_move_overlay_up", "Failed to get position: boom"},
        {"set_position", "meeting_move_overlay_down", "Failed to move overlay: boom"},
        {"set_position", "meeting_move_overlay_left", "Failed to move overlay: boom"},
    };
    for (const auto& c : cases) {
        overlay()->fail_with = "boom";
        // Limits the failure to one window operation. For the set_position rows the position has
        // to be read successfully first, or the error would carry the other prefix.
        overlay()->fail_only = c.op;
        auto r = run(c.command);
        EXPECT_FALSE(r.reply.ok) << c.command;
        EXPECT_EQ(r.reply.text, c.error);
        EXPECT_EQ(r.out.find("✅ Overlay moved"), std::string::npos);
        // Comparing the whole record shows that it is updated only after the window call has
        // succeeded.
        EXPECT_EQ(app_->call("get_meeting_status").text, before) << c.command;
    }
}

// A move reads the window's real position, converts it to logical units, shifts it by 10 and sets
// it. The record is shifted by 10 separately.
TEST_F(Meeting, MovesStepTenLogicalUnits) {
    ASSERT_TRUE(run("meeting_create_overlay").reply.ok);
    auto p = run("meeting_move_overlay_up");
    EXPECT_EQ(p.reply.text, R"({"success":true})");
    EXPECT_EQ(p.out, "✅ Overlay moved up\n");
    EXPECT_EQ(overlay()->y, 70);
    EXPECT_EQ(position(), "2190,70,320,180");
    // Four steps to the right add up: 2190 + 4 * 10 = 2230, in the window as well as in the
    // record.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run("meeting_move_overlay_right").out, "✅ Overlay moved right\n");
    EXPECT_EQ(overlay()->x, 2230);
    EXPECT_EQ(position(), "2230,70,320,180");
    EXPECT_EQ(run("meeting_move_overlay_down").out, "✅ Overlay moved down\n");
    EXPECT_EQ(run("meeting_move_overlay_left").out, "✅ Overlay moved left\n");
    EXPECT_EQ(position(), "2220,80,320,180");

    // The record counts from its own values, not from where the window really is.
    auto w = overlay();
    // Changes scale and position behind the record's back, so the window and the record now
    // disagree on purpose.
    w->scale = 2;
    w->x = 1000;
    // An odd value shows that the halves are dropped: 501 / 2 is 250.5, taken as 250. If the half
    // were kept, the result would be 481 instead of 480.
    w->y = 501;  // physical
    ASSERT_TRUE(run("meeting_move_overlay_up").reply.ok);
    EXPECT_EQ(w->x, 1000);
    EXPECT_EQ(w->y, 480);  // logical 250 - 10, back in physical pixels
    // The record goes from 80 to 70 although the window is at logical 240, so the two stay apart
    // after such a change.
    EXPECT_EQ(position(), "2220,70,320,180");
}

TEST_F(Meeting, ForwardInsights) {
    // Without an overlay nothing is sent, so insights forwarded too early are not delivered later.
    auto p = run("meeting_forward_insights", R"({"insights":[1]})");
    EXPECT_EQ(p.reply.text, "Overlay window not found");
    EXPECT_EQ(p.out, "");
    EXPECT_TRUE(named("insights-update").empty());

    ASSERT_TRUE(run("meeting_create_overlay").reply.ok);
    p = run("meeting_forward_insights", R"({"insights":[]})");
    EXPECT_EQ(p.reply.text, R"({"success":true})");
    EXPECT_EQ(p.out, "✅ Insights forwarded to overlay\n");
    // The keys are out of alphabetical order and one value has escaped quotes. The payload must
    // equal this text exactly, so it may not be sorted or rewritten on the way.
    const std::string mixed = R"([{"zeta":1,"alpha":{"y":[true,null],"x":"\"q\""}},"text",2.5,[]])";
    ASSERT_TRUE(run("meeting_forward_insights", R"({"insights":)" + mixed + "}").reply.ok);
    EXPECT_EQ(named("insights-update"), (std::vector<std::string>{"[]", mixed}));

    // Insights must be an array: a missing value, an object and an array written as a string are
    // each refused, and the count below shows that no event was sent for them.
    for (const char* bad : {R"({})", R"({"insights":{}})", R"({"insights":"[]"})"})
        EXPECT_FALSE(run("meeting_forward_insights", bad).reply.ok) << bad;
    EXPECT_EQ(named("insights-update").size(), 2u);
}

// One status source for every window: each change of the record is sent whole, as the status
// command reads it; a refused change sends nothing.
TEST_F(Meeting, EveryChangeSendsTheRecord) {
    // The order makes each command succeed: the overlay is created before it is moved, hidden and
    // shown. The toggle ends the first recording, so a second start is needed before the stop.
    const char* changes[][2] = {
        {"start_meeting_recording", "{}"},
        {"pause_meeting_recording", "{}"},
        {"meeting_set_mode", R"({"enabled":true})"},
        {"meeting_set_on_tab", R"({"onTab":true})"},
        {"meeting_create_overlay", "{}"},
        {"meeting_move_overlay_left", "{}"},
        {"meeting_hide_overlay", "{}"},
        {"meeting_show_overlay", "{}"},
        {"meeting_toggle_mode", R"({"request":{"enabled":false,"with_recording":false}})"},
        {"start_meeting_recording", "{}"},
        {"stop_meeting_recording", "{}"},
    };
    for (auto& c : changes) {
        now_ += 7;
        // Cleared before the command, so the comparison below sees only the events of this one
        // change.
        app_->clear_events();
        ASSERT_TRUE(run(c[0], c[1]).reply.ok) << c[0];
        // Comparing with a list of one element demands exactly one event per change, with the same
        // text the status command gives right after it.
        EXPECT_EQ(named("meeting-status"), std::vector<std::string>{app_->call("get_meeting_status").text}) << c[0];
    }
    app_->clear_events();
    // The last change above stopped the recording, so both commands have nothing to act on and are
    // refused.
    for (const char* refused : {"stop_meeting_recording", "pause_meeting_recording"})
        EXPECT_FALSE(run(refused).reply.ok) << refused;
    // These two succeed without changing the record, so success alone must not send an event.
    ASSERT_TRUE(run("meeting_test").reply.ok);
    ASSERT_TRUE(run("get_meeting_status").reply.ok);
    EXPECT_TRUE(named("meeting-status").empty());
}

}  // namespace
}  // namespace corvanta
