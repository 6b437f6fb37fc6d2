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
#include "support/needs_desktop.h"
#include "support/test_app.h"
#include "support/x11_desktop.h"

namespace corvanta {
namespace {

using testing::Desktop;

// A server that cannot be reached counts as having no displays, so the result is a success with an
// empty list and not an error. This needs no desktop, so it runs outside the fixture.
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
    // Belongs to the fixture object, which gtest builds anew for each test and before SetUp, so
    // its constructor has already run when DISPLAY is checked.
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

// The split gives two monitors of 1280 pixels side by side, which together cover the root's 2560.
// The first name is compared with what the desktop helper reports, so the order is the server's
// own.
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
    // Both ways of fetching the pixels must give the same picture, so the whole check runs once
    // with shared memory and once without.
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "XShmGetImage" : "XGetImage");
        auto s = screen::x11_screen({"", shm});
        auto img = s->capture({0, 0, 2560, 1600, "screen"});
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width, 2560u);
        EXPECT_EQ(img->height, 1600u);
        ASSERT_EQ(img->rgba.size(), 2560u * 1600 * 4);
        // Looks at the first, middle and last pixel, at byte offsets 0, 8192000 and 16383996. All
        // three are multiples of 4, so each read starts on a pixel, and a capture that stopped
        // early would show at the end.
        for (size_t at : {size_t(0), img->rgba.size() / 2, img->rgba.size() - 4})
            EXPECT_EQ(Desktop::rgba_at(*img, at), 0x204080ffu);
    }
}

TEST_F(X11Screen, CaptureOfAMonitorLeavesTheOtherOut) {
    ASSERT_TRUE(desk.set_root_colour("#204080"));
    // The marker covers the right half exactly. A left capture that is off by some pixels or too
    // wide would show its colour at an edge, and the right capture must start with it.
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
        // The area starts at 2000 and is 1280 wide, so it ends at 3280, past the root's 2560.
        // Xlib's default handler ends the process on such an error, which is why it has to be
        // trapped and returned as text.
        auto img = screen::x11_screen({"", shm})->capture({2000, 0, 1280, 1600, "beyond"});
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), "BadMatch (invalid parameter attributes)");
    }
    // The process went on, and so does the next capture.
    EXPECT_TRUE(screen::x11_screen()->capture({0, 0, 16, 16, "corner"}));
}

// A 16-bit server: pixels go through the visual's 5-6-5 masks, short channels widened.
TEST_F(X11Screen, SixteenBitVisualGivesFullRangeRgba) {
    // Magenta fills the 5-bit red and blue channels with 31. A plain shift by 3 would give 248;
    // the test wants 255, so the full short range must map to the full byte range, with green
    // staying 0.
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
    // With no monitor list the area must have the root's size, the origin 0, 0 and the fixed name
    // "screen".
    EXPECT_EQ(std::make_tuple(d.x, d.y, d.width, d.height, d.name), std::make_tuple(0, 0, 96u, 40u, std::string("screen")));
    auto img = s->capture(d);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(Desktop::rgba_at(*img, img->rgba.size() - 4), 0x00ff00ffu);
}

// A display list the server does not agree with: the capture's own error, and the process goes on.
TEST_F(X11Screen, TrappedErrorIsTheCapturesText) {
    // Gives a display list that does not fit the root but passes the capture on to the real
    // screen, so the error in the commands' texts comes from the X server and not from a fake.
    struct Beyond : screen::Screen {
        std::shared_ptr<screen::Screen> x = screen::x11_screen();
        fw::Result<std::vector<screen::DisplayArea>> displays() override {
            return std::vector<screen::DisplayArea>{{2000, 0, 1280, 1600, "beyond"}};
        }
        fw::Result<screen::Image> capture(const screen::DisplayArea& a) override { return x->capture(a); }
    };
    auto beyond = std::make_shared<Beyond>();
    fw::CommandTable t;
    // Both commands are declared on the same screen before the table is moved into the app. Each
    // must put its own words in front of the same trapped error.
    commands::declare_screenshot_with(t, {.screen = beyond});
    commands::declare_meeting_with(t, {.screen = beyond});
    testing::TestApp app(std::move(t));
    EXPECT_EQ(app.call("capture_screenshot").text, "Failed to capture screenshot: BadMatch (invalid parameter attributes)");
    EXPECT_EQ(app.call("meeting_capture_screenshot").text, "Failed to capture screen: BadMatch (invalid parameter attributes)");
}

}  // namespace
}  // namespace corvanta
