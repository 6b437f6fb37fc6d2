// The capture commands on the test session's Xvfb (2560x1600x24).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/meeting.h"
#include "commands/screenshot.h"
#include "support/console_capture.h"
#include "support/needs_desktop.h"
#include "support/png_read.h"
#include "support/test_app.h"
#include "support/x11_desktop.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

using testing::Desktop;

// The three commands on the real screen: a PNG of the first listed monitor, whatever else shows.
class CaptureCommandsOnX11 : public ::testing::Test {
protected:
    // getenv gives null when DISPLAY is unset, and the check sees that value before a test body
    // runs.
    void SetUp() override {
        CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
    }
    Desktop desk;
    // Built on the first call and kept, so the capture and meeting commands of one test run in the
    // same app.
    testing::TestApp& app() {
        if (!app_) {
            fw::CommandTable t;
            commands::declare_screenshot(t);
            commands::declare_meeting(t);
            app_ = std::make_unique<testing::TestApp>(std::move(t));
        }
        return *app_;
    }
    // The picture of a ScreenshotResult's JSON, checked against its own fields.
    testing::DecodedPng result_picture(const testing::CallResult& r) {
        // Plain expectations with an early return, because gtest's ASSERT macros need a void
        // function; a failed call yields an empty picture, which then fails the caller's size
        // checks.
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        auto j = fw::Json::parse(r.text);
        auto data = j["data"].get<std::vector<uint8_t>>();
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
                  (std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}));
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        // Both sides are whole seconds, so a capture taken just before the second ticks over may
        // read one behind.
        EXPECT_LE(now.count() - j["timestamp"].get<int64_t>(), 1);
        auto png = testing::read_png(data);
        EXPECT_TRUE(png);
        if (!png) return {};
        EXPECT_EQ(png->width, j["width"].get<uint32_t>());
        EXPECT_EQ(png->height, j["height"].get<uint32_t>());
        return *png;
    }
    // The meeting command answers with a JSON string of base64, not a record of byte values, and
    // its console line counts the characters of that text, not the bytes of the PNG.
    testing::DecodedPng meeting_picture() {
        testing::Console con;
        auto r = app().call("meeting_capture_screenshot");
        auto out = con.take();
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        std::string text = fw::Json::parse(r.text).get<std::string>();
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(out, "Screenshot captured, size: " + std::to_string(text.size()) + " bytes\n");
        auto bytes = base64::decode(text);
        EXPECT_TRUE(bytes);
        auto png = testing::read_png(*bytes);
        EXPECT_TRUE(png);
        return png ? *png : testing::DecodedPng{};
    }
    // Every pixel of one colour.
    static bool all(const testing::DecodedPng& p, uint32_t rgba) {
        // Samples one column and one row in seven: 366 by 229 points at 2560x1600. That grid ends
        // at x 2555, so the last corner pixel is tested by itself. An empty picture gives false
        // through the width test.
        for (uint32_t y = 0; y < p.height; y += 7)
            for (uint32_t x = 0; x < p.width; x += 7)
                if (p.pixel(x, y) != rgba) return false;
        return p.width && p.pixel(p.width - 1, p.height - 1) == rgba;
    }
    std::unique_ptr<testing::TestApp> app_;
};

TEST_F(CaptureCommandsOnX11, DefaultMonitorIsTheWholeScreenInTheRootColour) {
    ASSERT_TRUE(desk.set_root_colour("#208040"));
    auto shot = result_picture(app().call("capture_screenshot"));
    EXPECT_EQ(shot.width, 2560u);
    EXPECT_EQ(shot.height, 1600u);
    // The root colour #208040 followed by an opaque alpha byte, ff, at the low end.
    EXPECT_TRUE(all(shot, 0x208040ff));
    auto meeting = meeting_picture();
    EXPECT_EQ(meeting.width, 2560u);
    EXPECT_TRUE(all(meeting, 0x208040ff));
}

TEST_F(CaptureCommandsOnX11, TwoMonitorsGiveTheFirstListedOnly) {
    ASSERT_TRUE(desk.set_root_colour("#208040"));
    ASSERT_TRUE(desk.split_monitors());
    ASSERT_EQ(desk.first_listed_monitor(), "left");
    // Red covers x 1280 to 2559, the whole right half, so a capture of the full screen or of the
    // right monitor would fail the colour check.
    unsigned long marker = desk.show_marker(1280, 0, 1280, 1600, 0xff0000);
    ASSERT_NE(marker, 0u);
    {
        // Scoped so that this console capture ends before the loop and meeting_picture start their
        // own.
        testing::Console con;
        auto shot = result_picture(app().call("capture_screenshot"));
        EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 1280x1600\n");
        EXPECT_EQ(shot.width, 1280u);
        EXPECT_EQ(shot.height, 1600u);
        EXPECT_TRUE(all(shot, 0x208040ff));
    }
    // An empty id, one that is no number and the id of the real red window give the same left
    // monitor: the id is echoed on the console but does not choose the picture.
    for (const std::string& id : {std::string(), std::string("abc"), std::to_string(marker)}) {
        SCOPED_TRACE(id);
        testing::Console con;
        auto shot = result_picture(app().call("capture_window", fw::dump(fw::Json{{"windowId", id}})));
        EXPECT_EQ(con.take().rfind("[Screenshot] Window capture requested for: " + id + "\n[Screenshot] Capturing", 0),
                  0u);
        EXPECT_EQ(shot.width, 1280u);
        EXPECT_TRUE(all(shot, 0x208040ff));
    }
    auto meeting = meeting_picture();
    EXPECT_EQ(meeting.width, 1280u);
    EXPECT_TRUE(all(meeting, 0x208040ff));
}

}  // namespace
}  // namespace corvanta
