// The X11 screen on the test session's Xvfb (2560x1600x24): monitors, capture, the error trap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/screen/screen.h"
#include "support/x11_desktop.h"

namespace corvanta {
namespace {

using testing::Desktop;

// An unreachable server counts as success with no monitors, not as an error. The display is named
// explicitly, so the test needs no desktop session.
TEST(X11Displays, NoReachableServerIsAnEmptyList) {
    auto r = screen::x11_screen({":4097"})->displays();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
}

class X11Screen : public ::testing::Test {
protected:
    void SetUp() override {
        // The desk member is constructed before SetUp runs, so this skip does not prevent its
        // construction.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the desktop session";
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

// Splitting the 2560-wide root gives two halves of 1280. The list must follow the server's own
// order, with the monitor at x 0 first.
TEST_F(X11Screen, MonitorsInTheServersOrder) {
    desk.split_monitors();
    auto r = screen::x11_screen()->displays();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].name, desk.first_listed_monitor());
    EXPECT_EQ((*r)[0].x, 0);
    EXPECT_EQ((*r)[1].x, 1280);
    EXPECT_EQ((*r)[1].width, 1280u);
}

TEST_F(X11Screen, CaptureGivesTheRootColourOverShmAndWithout) {
    desk.set_root_colour("#204080");
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "XShmGetImage" : "XGetImage");
        auto s = screen::x11_screen({"", shm});
        auto img = s->capture({0, 0, 2560, 1600, "screen"});
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ(img->width, 2560u);
        EXPECT_EQ(img->height, 1600u);
        ASSERT_EQ(img->rgba.size(), 2560u * 1600 * 4);
        // Byte offsets of the first pixel, the start of row 800 and the last pixel. Together they
        // catch a wrong stride or a partly filled image; the alpha byte must be ff.
        for (size_t at : {size_t(0), img->rgba.size() / 2, img->rgba.size() - 4})
            EXPECT_EQ(Desktop::rgba_at(*img, at), 0x204080ffu);
    }
}

TEST_F(X11Screen, CaptureOfAMonitorLeavesTheOtherOut) {
    desk.set_root_colour("#204080");
    // The marker covers columns 1280 to 2559. The last pixel of the left capture is column 1279,
    // right beside it, so an area one column too wide or shifted would show.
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
        // 2000 + 1280 = 3280 reaches 720 columns past the root. Both the shared-memory and the
        // plain path must turn the server's refusal into the same text.
        auto img = screen::x11_screen({"", shm})->capture({2000, 0, 1280, 1600, "beyond"});
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error(), "BadMatch (invalid parameter attributes)");
    }
    // The process went on, and so does the next capture.
    EXPECT_TRUE(screen::x11_screen()->capture({0, 0, 16, 16, "corner"}));
}

}  // namespace
}  // namespace corvanta
