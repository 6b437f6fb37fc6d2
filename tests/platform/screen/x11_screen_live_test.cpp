// The X11 screen on the test session's Xvfb (2560x1600x24): monitors, capture, the error trap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "commands/meeting.h"
#include "commands/screenshot.h"
#include "platform/screen/screen.h"
#include "support/console_capture.h"
#include "support/needs_desktop.h"
#include "support/png_read.h"
#include "support/test_app.h"
#include "support/x11_desktop.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

using testing::Desktop;

TEST(X11Displays, NoReachableServerIsAnEmptyList) {
    auto r = screen::x11_screen({":4097"})->displays();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
}

class X11Screen : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANTA_NEEDS_DESKTOP(std::getenv("DISPLAY"));
    }
    Desktop desk;
};

TEST_F(X11Screen, DefaultMonitorIsTheWholeRoot) {
    auto r = screen::x11_screen()->displays();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].x, 0);
    EXPECT_EQ((*r)[0].width, 2560u);
    EXPECT_EQ((*r)[0].height, 1600u);
}

TEST_F(X11Screen, MonitorsInTheServersOrder) {
    ASSERT_TRUE(desk.split_monitors());
    auto r = screen::x11_screen()->displays();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, desk.first_listed_monitor());
    EXPECT_EQ((*r)[0].x, 0);
    EXPECT_EQ((*r)[1].x, 1280);
    EXPECT_EQ((*r)[1].width, 1280u);
}

TEST_F(X11Screen, CaptureGivesTheRootColourOverShmAndWithout) {
    ASSERT_TRUE(desk.set_root_colour("#204080"));
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "XShmGetImage" : "XGetImage");
        auto s = screen::x11_screen({"", shm});
        auto img = s->capture({0, 0, 2560, 1600, "screen"});
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width, 2560u);
        EXPECT_EQ(img->height, 1600u);
        ASSERT_EQ(img->rgba.size(), 2560u * 1600 * 4);
        for (size_t at : {size_t(0), img->rgba.size() / 2, img->rgba.size() - 4})
            EXPECT_EQ(Desktop::rgba_at(*img, at), 0x204080ffu);
    }
}

TEST_F(X11Screen, CaptureOfAMonitorLeavesTheOtherOut) {
    ASSERT_TRUE(desk.set_root_colour("#204080"));
    desk.show_marker(1280, 0, 1280, 1600, 0xc0ffee);
    auto img = screen::x11_screen()->capture({0, 0, 1280, 1600, "left"});
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 1280u);
    for (size_t at : {size_t(0), img->rgba.size() - 4}) EXPECT_EQ(Desktop::rgba_at(*img, at), 0x204080ffu);
    auto right = screen::x11_screen()->capture({1280, 0, 1280, 1600, "right"});
    ASSERT_TRUE(right);
    EXPECT_EQ(Desktop::rgba_at(*right, 0), 0xc0ffeeffu);
}

TEST_F(X11Screen, AreaOutsideTheRootIsTheTrappedBadMatch) {
    for (bool shm : {true, false}) {
        auto img = screen::x11_screen({"", shm})->capture({2000, 0, 1280, 1600, "beyond"});
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), "BadMatch (invalid parameter attributes)");
    }
    // The process went on, and so does the next capture.
    EXPECT_TRUE(screen::x11_screen()->capture({0, 0, 16, 16, "corner"}));
}

// A 16-bit server: pixels go through the visual's 5-6-5 masks, short channels widened.
TEST_F(X11Screen, SixteenBitVisualGivesFullRangeRgba) {
    testing::PrivateServer server("64x48x16", {}, "#ff00ff");
    ASSERT_TRUE(server.ready());
    auto s = screen::x11_screen({server.name, true});
    auto list = s->displays();
    auto img = s->capture({0, 0, 64, 48, "screen"});
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].width, 64u);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(Desktop::rgba_at(*img, 0), 0xff00ffffu);
    EXPECT_EQ(Desktop::rgba_at(*img, img->rgba.size() - 4), 0xff00ffffu);
}

// A server without the RandR monitor list (older than 1.5, or without RandR at all, as here: a
// remote or nested server can be either): the whole screen is the one display, and it captures.
TEST_F(X11Screen, WithoutRandrMonitorsTheWholeScreenIsTheDisplay) {
    testing::PrivateServer server("96x40x24", {"-extension", "RANDR"}, "#00ff00");
    ASSERT_TRUE(server.ready());
    auto s = screen::x11_screen({server.name, true});
    auto list = s->displays();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const auto& d = (*list)[0];
    EXPECT_EQ(std::make_tuple(d.x, d.y, d.width, d.height, d.name), std::make_tuple(0, 0, 96u, 40u, std::string("screen")));
    auto img = s->capture(d);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(Desktop::rgba_at(*img, img->rgba.size() - 4), 0x00ff00ffu);
}

// A display list the server does not agree with: the capture's own error, and the process goes on.
TEST_F(X11Screen, TrappedErrorIsTheCapturesText) {
    struct Beyond : screen::Screen {
        std::shared_ptr<screen::Screen> x = screen::x11_screen();
        fw::Result<std::vector<screen::DisplayArea>> displays() override {
            return std::vector<screen::DisplayArea>{{2000, 0, 1280, 1600, "beyond"}};
        }
        fw::Result<screen::Image> capture(const screen::DisplayArea& a) override { return x->capture(a); }
    };
    auto beyond = std::make_shared<Beyond>();
    fw::CommandTable t;
    commands::declare_screenshot_with(t, {.screen = beyond});
    commands::declare_meeting_with(t, {.screen = beyond});
    testing::TestApp app(std::move(t));
    EXPECT_EQ(app.call("capture_screenshot").text, "Failed to capture screenshot: BadMatch (invalid parameter attributes)");
    EXPECT_EQ(app.call("meeting_capture_screenshot").text, "Failed to capture screen: BadMatch (invalid parameter attributes)");
}

// The three commands on the real screen: a PNG of the first listed monitor, whatever else shows.
class CaptureCommandsOnX11 : public X11Screen {
protected:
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
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return {};
        auto j = fw::Json::parse(r.text);
        auto data = j["data"].get<std::vector<uint8_t>>();
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
                  (std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10}));
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        EXPECT_LE(now.count() - j["timestamp"].get<int64_t>(), 1);
        auto png = testing::read_png(data);
        EXPECT_TRUE(png);
        if (!png) return {};
        EXPECT_EQ(png->width, j["width"].get<uint32_t>());
        EXPECT_EQ(png->height, j["height"].get<uint32_t>());
        return *png;
    }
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
    EXPECT_TRUE(all(shot, 0x208040ff));
    auto meeting = meeting_picture();
    EXPECT_EQ(meeting.width, 2560u);
    EXPECT_TRUE(all(meeting, 0x208040ff));
}

TEST_F(CaptureCommandsOnX11, TwoMonitorsGiveTheFirstListedOnly) {
    ASSERT_TRUE(desk.set_root_colour("#208040"));
    ASSERT_TRUE(desk.split_monitors());
    ASSERT_EQ(desk.first_listed_monitor(), "left");
    unsigned long marker = desk.show_marker(1280, 0, 1280, 1600, 0xff0000);
    ASSERT_NE(marker, 0u);
    {
        testing::Console con;
        auto shot = result_picture(app().call("capture_screenshot"));
        EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 1280x1600\n");
        EXPECT_EQ(shot.width, 1280u);
        EXPECT_EQ(shot.height, 1600u);
        EXPECT_TRUE(all(shot, 0x208040ff));
    }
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
