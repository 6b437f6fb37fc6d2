// The tray icon at start and its commands.
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/builtin_icons.h"
#include "framework/facilities.h"
#include "framework/tray.h"
#include "support/icon_pixels.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::program_context;
using corvanta::testing::solid;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

TEST(TrayAtStart, MadeFromTheDeclaration) {
    auto image = solid(2, 2, {5, 6, 7, 255});
    // Four pixels need 16 bytes, so 12 bytes give an image that is rejected.
    auto bad = fw::RgbaIcon::owned(std::vector<uint8_t>(12), 2, 2);
    // One declaration sets just a tooltip and the other just an id, so the rows show what each
    // leaves at its default.
    fw::TrayDecl plain, named;
    plain.tooltip = "Corvanta AI";
    named.id = "other";
    struct Case {
        const char* what;
        std::optional<fw::TrayDecl> decl;
        std::optional<fw::RgbaIcon> image;
        int made;
        const char* id;
        bool has_icon;
    };
    // The declaration alone decides whether a tray is made. An image without one makes nothing,
    // and a missing or rejected image still gives a tray, just without an icon. A declaration that
    // names no id ends up as main.
    const Case cases[] = {
        {"no declaration, an image", std::nullopt, image, 0, "", false},
        {"declaration and image", plain, image, 1, "main", true},
        {"declaration, no image", plain, std::nullopt, 1, "main", false},
        {"declaration, rejected image", plain, bad, 1, "main", false},
        {"declared id", named, image, 1, "other", true},
    };
    for (const auto& c : cases) {
        TestAppOptions o;
        // The hook places the row's declaration and image into the context the app starts from.
        o.context = [&](fw::Context& ctx) {
            ctx.tray = c.decl;
            ctx.tray_icon_image = c.image;
        };
        TestApp t(fw::CommandTable{}, std::move(o));
        auto& made = t.platform().trays->made;
        ASSERT_EQ(static_cast<int>(made.size()), c.made) << c.what;
        // Without a tray there is no first element to look at.
        if (!c.made) continue;
        EXPECT_EQ(made[0]->options.id, c.id) << c.what;
        EXPECT_EQ(made[0]->options.icon.has_value(), c.has_icon) << c.what;
        // For the declaration with just an id this compares two empty values, so no tooltip may be
        // made up.
        EXPECT_EQ(made[0]->options.tooltip, c.decl->tooltip) << c.what;
        EXPECT_FALSE(made[0]->options.title) << c.what;
        EXPECT_TRUE(t.app().tray_by_id(c.id)) << c.what;
    }
}

TEST(TrayAtStart, ProgramTrayIsMainWithItsTooltipBeforeAnySetup) {
    bool tray_before_setup = false;
    fw::Facility probe;
    probe.name = "probe";
    // Records whether the tray can already be found while facilities are being set up. The flag is
    // declared before the app and so outlives it.
    probe.setup = [&](fw::App& app) { tray_before_setup = app.tray_by_id("main").has_value(); };
    TestAppOptions o;
    o.facilities.push_back(std::move(probe));
    o.context = [](fw::Context& ctx) {
        // Takes the tray settings from the program's own context, so the checks below cover what
        // the program declares rather than test values.
        auto p = program_context();
        ctx.tray = p.tray;
        ctx.tray_icon_image = p.tray_icon_image;
    };
    TestApp t(fw::CommandTable{}, std::move(o));
    EXPECT_TRUE(tray_before_setup);
    ASSERT_EQ(t.platform().trays->made.size(), 1u);
    const auto& opts = t.platform().trays->made[0]->options;
    EXPECT_EQ(opts.id, "main");
    EXPECT_EQ(opts.tooltip, std::optional<std::string>("Corvanta AI"));
    EXPECT_FALSE(opts.title);
    EXPECT_TRUE(opts.show_menu_on_left_click);
    ASSERT_TRUE(opts.icon);
    EXPECT_EQ(opts.icon->width(), 1024u);
}

namespace {
// Stands in for a desktop where no tray can be made, by answering each creation with an error.
class FailingHost : public fw::TrayHost {
public:
    fw::Result<std::shared_ptr<fw::TrayIcon>> create(const fw::TrayOptions&) override {
        return fw::Error("no session bus: cannot connect");
    }
};
}  // namespace

TEST(TrayAtStartDeathTest, NoTrayEndsTheStartWithOneFatalLine) {
    // This style runs the test binary again for the child instead of just forking, which matters
    // when threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Failing : corvanta::testing::FakePlatform {
        std::shared_ptr<fw::TrayHost> tray_host() override { return std::make_shared<FailingHost>(); }
    };
    // The app is built inside the function so that its construction and start both happen in the
    // child process, which is the one that ends.
    auto start = [] {
        fw::Context ctx;
        ctx.identifier = "com.corvanta.test";
        ctx.tray = fw::TrayDecl{};
        ctx.windows = {fw::WindowDecl{}};
        fw::App app(std::move(ctx), fw::Paths{}, {}, nullptr, nullptr, std::make_unique<Failing>());
        app.start();
    };
    // The pattern is anchored at both ends, so any further output on standard error fails the
    // test, as does an exit code other than 101.
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(101),
                "^fatal: failed to create the tray icon \"main\": no session bus: cannot connect\n$");
}

TEST(TrayCommands, ActOnTheTrayByItsId) {
    TestAppOptions o;
    // The program's own access list is used, which the last check of this test relies on.
    o.access = program_context().access;
    o.context = [](fw::Context& ctx) { ctx.tray = program_context().tray; };
    TestApp t(fw::CommandTable{}, std::move(o));
    // Holding a shared pointer keeps the fake tray readable after commands have changed it.
    auto tray = t.platform().trays->made.at(0);
    struct Case { const char* command; const char* args; bool ok; const char* text; };
    // The rows share one app and run in order, so the setters leave their values for the checks
    // after the loop. Looking up an id answers with the resource id, or null when nothing matches,
    // and case matters: Main is not main. An unknown resource id is an error instead. The set_icon
    // row shows that this command does not exist, even for a valid resource id.
    const Case cases[] = {
        {"get_by_id", R"({"id":"main"})", true, "1"},
        {"get_by_id", R"({"id":"Main"})", true, "null"},
        {"set_tooltip", R"({"rid":1,"tooltip":"Recording"})", true, "null"},
        {"set_title", R"({"rid":1,"title":"Live"})", true, "null"},
        {"set_visible", R"({"rid":1,"visible":false})", true, "null"},
        {"set_tooltip", R"({"rid":2,"tooltip":"x"})", false, "tray icon with resource id 2 not found"},
        {"set_icon", R"({"rid":1})", false, "Command set_icon not found"},
    };
    for (const auto& c : cases) {
        auto r = t.call(std::string("plugin:tray|") + c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << ": " << r.text;
        EXPECT_EQ(r.text, c.text) << c.command << " " << c.args;
    }
    EXPECT_EQ(tray->options.tooltip, std::optional<std::string>("Recording"));
    EXPECT_EQ(tray->options.title, std::optional<std::string>("Live"));
    EXPECT_FALSE(tray->visible);
    // A null tooltip is a valid argument that clears the text rather than an error.
    EXPECT_EQ(t.call("plugin:tray|set_tooltip", R"({"rid":1,"tooltip":null})").ok, true);
    EXPECT_FALSE(tray->options.tooltip);

    // Removal answers with the resource id it freed, and removing again gives null without
    // failing. A page that still holds the old resource id gets an error from then on.
    EXPECT_EQ(t.call("plugin:tray|remove_by_id", R"({"id":"main"})").text, "1");
    EXPECT_EQ(t.call("plugin:tray|get_by_id", R"({"id":"main"})").text, "null");
    EXPECT_EQ(t.call("plugin:tray|remove_by_id", R"({"id":"main"})").text, "null");
    auto gone = t.call("plugin:tray|set_title", R"({"rid":1,"title":"x"})");
    EXPECT_EQ(gone.text, "tray icon with resource id 1 not found");
    // The access list keeps tray commands to the main window.
    EXPECT_EQ(t.call("plugin:tray|get_by_id", R"({"id":"main"})", "meeting-overlay").text,
              "Command plugin:tray|get_by_id not allowed by ACL");
}

TEST(TrayPixmaps, NetworkOrderArgbWithWholeFactorCopies) {
    // Alpha moves from last to first in each pixel: 10, 20, 30, 40 becomes 40, 10, 20, 30.
    auto two = fw::RgbaIcon::owned({10, 20, 30, 40, 50, 60, 70, 80}, 2, 1);
    auto p = fw::tray_pixmaps(two);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p->size(), 1u) << "no smaller copies of a 2 x 1 image";
    EXPECT_EQ((*p)[0].argb, (std::vector<uint8_t>{40, 10, 20, 30, 80, 50, 60, 70}));

    auto big = fw::tray_pixmaps(context::builtin_tray_icon());
    ASSERT_TRUE(big.ok());
    // Each copy must be square and hold four bytes per pixel; the sides are gathered to check
    // their order, largest first.
    std::vector<int32_t> sides;
    for (const auto& m : *big) {
        sides.push_back(m.width);
        EXPECT_EQ(m.width, m.height);
        EXPECT_EQ(m.argb.size(), size_t(m.width) * m.height * 4);
    }
    // The copies shrink the 1024 original by the whole factors 4, 16, 32 and 64.
    EXPECT_EQ(sides, (std::vector<int32_t>{1024, 256, 64, 32, 16}));
    // A 16 x 16 copy keeps the blue centre and the transparent corners.
    const auto& s16 = big->back().argb;
    EXPECT_EQ(s16[0], 0) << "corner alpha";
    // Row 8, column 8 of a 16-pixel-wide image, four bytes per pixel, gives offset 544, the alpha
    // byte of that pixel.
    size_t centre = (8 * 16 + 8) * 4;
    EXPECT_GT(s16[centre], 250);

    // Colours of half-transparent blocks are weighted by alpha: a clear pixel adds no colour.
    std::vector<uint8_t> px;
    // Columns alternate between fully clear and opaque red of 200, so every 4 x 4 block holds
    // eight pixels of each.
    for (int i = 0; i < 256 * 256; ++i) {
        bool clear = (i % 2) == 0;
        px.insert(px.end(), {uint8_t(clear ? 0 : 200), 0, 0, uint8_t(clear ? 0 : 255)});
    }
    auto half = fw::tray_pixmaps(fw::RgbaIcon::owned(std::move(px), 256, 256));
    ASSERT_TRUE(half.ok());
    // Index 0 is the full 256-pixel image, so index 1 is the first reduced copy, made with factor
    // 4.
    const auto& m64 = (*half)[1];
    ASSERT_EQ(m64.width, 64);
    // Half of the 16 pixels have alpha 255, so the mean is 127.5, rounded up to 128.
    EXPECT_EQ(m64.argb[0], 128);
    // A plain mean of the reds would give 100; weighting by alpha keeps 200, so edges do not
    // darken.
    EXPECT_EQ(m64.argb[1], 200);

    // One byte short of the 16 that a 2 x 2 image needs is an error, not a partial picture.
    EXPECT_FALSE(fw::tray_pixmaps(fw::RgbaIcon::owned(std::vector<uint8_t>(15), 2, 2)).ok());
}

