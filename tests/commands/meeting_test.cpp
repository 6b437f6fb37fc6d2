// The meeting's screen picture over a fake screen.
#include <gtest/gtest.h>

#include "commands/meeting.h"
#include "support/fake_screen.h"
#include "support/png_read.h"
#include "support/console_capture.h"
#include "support/test_app.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

using screen::two_displays;
using testing::Console;
using testing::TestApp;

// Runs meeting_capture_screenshot through a TestApp whose table is built over a fake screen, so no
// real display is needed. The test keeps its own handle to the fake, to arrange a failure before
// the call and to see afterwards which display was captured. Success is followed from the JSON
// reply through base64 to the PNG's pixels; a failure is known by how its text begins and by an
// empty console.
TEST(MeetingCapture, FirstListedDisplayAsBase64Png) {
    auto s = two_displays();
    fw::CommandTable t;
    commands::declare_meeting_with(t, {s});
    TestApp app(std::move(t));
    Console con;
    auto r = app.call("meeting_capture_screenshot");
    auto out = con.take();
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.text.front(), '"');
    // The reply is a JSON string, and base64 has no character that JSON must escape, so cutting
    // the two quotes leaves the exact text.
    std::string text = r.text.substr(1, r.text.size() - 2);
    EXPECT_EQ(text.size() % 4, 0u);
    // The size counts base64 characters, not PNG bytes: a 100-byte PNG would print 136.
    EXPECT_EQ(out, "Screenshot captured, size: " + std::to_string(text.size()) + " bytes\n");
    EXPECT_EQ(s->last_captured.name, "right");  // the first listed, wherever it lies
    auto png = base64::decode(text);
    ASSERT_TRUE(png);
    auto img = testing::read_png(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    EXPECT_EQ(img->pixel(63, 47), s->colour);
}

TEST(MeetingCapture, FailuresCarryTheirStepAndPrintNothing) {
    struct Case {
        const char* name;
        std::function<void(screen::FakeScreen&)> arrange;
        const char* want;
    } cases[] = {
        {"list fails", [](auto& s) { s.list_error = "no RandR"; }, "Failed to get screens: no RandR"},
        {"no display", [](auto& s) { s.list.clear(); }, "No screen sources available"},
        {"capture fails", [](auto& s) { s.capture_error = "BadMatch"; }, "Failed to capture screen: BadMatch"},
        {"empty picture", [](auto& s) { s.list = {{0, 0, 0, 0, "x"}}; }, "Failed to encode PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = two_displays();
        c.arrange(*s);
        fw::CommandTable t;
        commands::declare_meeting_with(t, {s});
        TestApp app(std::move(t));
        Console con;
        auto r = app.call("meeting_capture_screenshot");
        EXPECT_EQ(con.take(), "");
        EXPECT_FALSE(r.ok);
        // Only the beginning is compared, so what the encoder says after "Failed to encode PNG: "
        // may vary.
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
    }
}
}  // namespace
}  // namespace corvanta
