// Icons as the framework holds them, and the icon each window gets.
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/builtin_icons.h"
#include "framework/icon.h"
#include "support/icon_pixels.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::program_context;
using corvanta::testing::solid;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

// The icon can be built from mismatched numbers without an error; it is copy_pixels that checks
// them and reports the fault, so code that needs pixels must go through its result.
TEST(RgbaIcon, ConversionChecksTheInvariantsThenWorksOnACopy) {
    struct Case { uint32_t w, h; size_t bytes; bool ok; };
    // For 2 by 2 pixels 16 bytes are needed: 15 is not a multiple of four, and 12 is whole pixels
    // but one too few. The 2 by 0 case has a matching count of 0 bytes and is still refused, as a
    // side may not be zero.
    const Case cases[] = {
        {2, 2, 16, true}, {2, 2, 15, false}, {2, 2, 12, false}, {0, 2, 16, false}, {2, 0, 0, false}, {1, 1, 4, true},
    };
    for (const auto& c : cases) {
        auto icon = fw::RgbaIcon::owned(std::vector<uint8_t>(c.bytes, 7), c.w, c.h);
        auto copy = fw::copy_pixels(icon);
        EXPECT_EQ(copy.ok(), c.ok) << c.w << "x" << c.h << " with " << c.bytes << " bytes";
        if (copy.ok()) {
            // A different address shows the pixels are in a buffer of their own, so changing them
            // leaves the icon as it was.
            EXPECT_NE(copy->data(), icon.rgba().data());
            EXPECT_EQ(copy->size(), c.bytes);
        } else {
            EXPECT_TRUE(copy.error().starts_with("invalid icon: ")) << copy.error();
        }
    }
}

TEST(WindowIcons, OwnIconKeptDefaultUsedOrNone) {
    auto own = solid(2, 2, {1, 2, 3, 4});
    auto fallback = solid(4, 4, {9, 9, 9, 255});
    fw::WindowDecl plain, with_own;
    with_own.label = "own";
    with_own.icon = own;
    // `want` is the address of the pixel buffer, not its content, so a match shows that the window
    // shares that very icon. nullptr stands for a window with no icon.
    struct Case { std::optional<fw::RgbaIcon> default_icon; const char* label; const uint8_t* want; };
    const Case cases[] = {
        {fallback, "main", fallback.rgba().data()},
        {fallback, "own", own.rgba().data()},
        {std::nullopt, "main", nullptr},
        {std::nullopt, "own", own.rgba().data()},
    };
    for (const auto& c : cases) {
        TestAppOptions o;
        o.windows = {plain, with_own};
        // Captures the loop's row by reference, which works because the app is made and dropped
        // within the same turn.
        o.context = [&](fw::Context& ctx) { ctx.default_window_icon = c.default_icon; };
        TestApp t(fw::CommandTable{}, std::move(o));
        auto w = t.window(c.label);
        ASSERT_TRUE(w) << c.label << " was not created";
        EXPECT_EQ(w->icon ? w->icon->rgba().data() : nullptr, c.want) << c.label;
    }
}

TEST(WindowIcons, RejectedIconFailsThatWindowOnly) {
    TestAppOptions o;
    // 15 bytes cannot be cut into four-byte pixels, so each window that falls back to this default
    // must fail.
    o.context = [](fw::Context& ctx) { ctx.default_window_icon = fw::RgbaIcon::owned(std::vector<uint8_t>(15), 2, 2); };
    TestApp t(fw::CommandTable{}, std::move(o));
    EXPECT_FALSE(t.window("main")) << "the start window with the rejected default icon";
    fw::WindowDecl second;
    second.label = "second";
    // Its own icon is used, so the broken default does not matter, and the window is made even
    // after the start window failed.
    second.icon = solid(2, 2, {0, 0, 0, 255});
    auto ok = t.app().create_window(second);
    EXPECT_TRUE(ok.ok());
    fw::WindowDecl third;
    third.label = "third";
    // With no icon of its own it meets the same default again, and here the error text can be read
    // from the result.
    auto bad = t.app().create_window(third);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid icon: 15 bytes of RGBA data is not whole pixels");
}

TEST(WindowIcons, ProgramWindowsGetTheBuiltinIcon) {
    TestAppOptions o;
    // Takes only the icon and the window list from the real program; the rest of the context stays
    // as the test app set it up.
    o.context = [](fw::Context& ctx) {
        auto p = program_context();
        ctx.default_window_icon = p.default_window_icon;
        ctx.windows = p.windows;
    };
    TestApp t(fw::CommandTable{}, std::move(o));
    fw::WindowDecl overlay;  // a window made later, as the meeting mode's overlay is
    overlay.label = "meeting-overlay";
    ASSERT_TRUE(t.app().create_window(overlay).ok());
    for (const char* label : {"main", "meeting-overlay"}) {
        auto w = t.window(label);
        ASSERT_TRUE(w && w->icon) << label;
        // Equal addresses show that the windows and each call of builtin_window_icon share one
        // pixel buffer.
        EXPECT_EQ(w->icon->rgba().data(), context::builtin_window_icon().rgba().data()) << label;
    }
}

