// The program's face on the desktop: built-in icons, window icons, the tray icon at start and its
// commands, the packaging settings, side programs and the package-type marker.
#include <gtest/gtest.h>
#include <spng.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "context/app_context.h"
#include "context/builtin_icons.h"
#include "framework/facilities.h"
#include "framework/package_marker.h"
#include "framework/tray.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

namespace {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgba& p) {
    return o << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

Rgba pixel(const fw::RgbaIcon& icon, uint32_t x, uint32_t y) {
    const uint8_t* p = icon.rgba().data() + (size_t{y} * icon.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> decode_png(const std::string& file, uint32_t& w, uint32_t& h) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    std::vector<uint8_t> out;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    w = ihdr.width;
    h = ihdr.height;
    return out;
}

fw::RgbaIcon solid(uint32_t w, uint32_t h, Rgba c) {
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {c.r, c.g, c.b, c.a});
    return fw::RgbaIcon::owned(std::move(px), w, h);
}

// The program's own context, as the framework receives it.
fw::Context program_context() { return context::to_framework_context(context::build_app_context({})); }

}  // namespace

TEST(BuiltinIcons, ContextViewsTheSamePixelsOnEveryBuild) {
    auto a = context::build_app_context({});
    auto b = context::build_app_context({});
    ASSERT_TRUE(a.defaultWindowIcon && a.trayIconImage);
    EXPECT_FALSE(a.appIcon.has_value());
    struct Case { const std::optional<fw::RgbaIcon>& first; const std::optional<fw::RgbaIcon>& second; uint32_t side; };
    for (const Case& c : {Case{a.defaultWindowIcon, b.defaultWindowIcon, 256}, Case{a.trayIconImage, b.trayIconImage, 1024}}) {
        EXPECT_EQ(c.first->width(), c.side);
        EXPECT_EQ(c.first->height(), c.side);
        EXPECT_EQ(c.first->rgba().size(), size_t{c.side} * c.side * 4);
        EXPECT_EQ(c.first->rgba().data(), c.second->rgba().data()) << "a view of the program image, never a copy";
        EXPECT_TRUE(fw::check_icon(*c.first));
    }
    auto fc = context::to_framework_context(a);
    EXPECT_EQ(fc.default_window_icon->rgba().data(), a.defaultWindowIcon->rgba().data());
    EXPECT_EQ(fc.tray_icon_image->rgba().data(), a.trayIconImage->rgba().data());
}

TEST(BuiltinIcons, PixelSamples) {
    auto window = context::builtin_window_icon();
    auto tray = context::builtin_tray_icon();
    const Rgba rim{0x8C, 0xDE, 0xF4, 255};
    struct Case { const fw::RgbaIcon* icon; uint32_t x, y; Rgba want; const char* what; };
    const Case cases[] = {
        {&tray, 0, 0, {0, 0, 0, 0}, "tray corner"},
        {&tray, 1023, 0, {0, 0, 0, 0}, "tray corner"},
        {&tray, 0, 1023, {0, 0, 0, 0}, "tray corner"},
        {&tray, 1023, 1023, {0, 0, 0, 0}, "tray corner"},
        {&tray, 512, 40, {0xE8, 0xF4, 0xFF, 255}, "tray outer disc"},
        {&tray, 512, 300, {0xA8, 0xD8, 0xFF, 255}, "tray light-blue disc"},
        {&tray, 512, 391, {0xEB, 0xF3, 0xFB, 255}, "tray band"},
        {&tray, 512, 420, {0x3B, 0x83, 0xDC, 255}, "tray centre disc"},
        {&tray, 512, 512, {0x3B, 0x83, 0xDC, 255}, "between the two letters"},
        {&tray, 459, 512, {0xFF, 0xFF, 0xFF, 255}, "the first letter's stroke"},
        {&window, 0, 0, {0, 0, 0, 0}, "window corner"},
        {&window, 255, 0, {0, 0, 0, 0}, "window corner"},
        {&window, 128, 18, rim, "window rim, top"},
        {&window, 18, 128, rim, "window rim, left"},
        {&window, 128, 128, rim, "window nucleus"},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel(*c.icon, c.x, c.y), c.want) << c.what << " at " << c.x << "," << c.y;

    // The disc: dark grey, lighter towards the top, with a grain.
    Rgba top = pixel(window, 128, 30), bottom = pixel(window, 128, 226);
    for (Rgba p : {top, bottom}) {
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        EXPECT_GE(p.r, 0x44);
        EXPECT_LE(p.r, 0x64);
    }
    EXPECT_GT(top.r, bottom.r);
    // A faint shadow below the badge, nothing above it.
    EXPECT_GT(pixel(window, 128, 247).a, 0);
    EXPECT_LT(pixel(window, 128, 247).a, 80);
    EXPECT_EQ(pixel(window, 128, 8).a, 0);
}

TEST(BuiltinIcons, FilesMatchTheEmbeddedPixels) {
    struct Case { std::string file; fw::RgbaIcon icon; };
    const std::string dir = CORVANTA_ICONS;
    const Case cases[] = {
        {dir + "/hicolor/256x256/apps/com.corvanta.assistant.png", context::builtin_window_icon()},
        {dir + "/icon.png", context::builtin_tray_icon()},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        auto px = decode_png(c.file, w, h);
        EXPECT_EQ(w, c.icon.width()) << c.file;
        EXPECT_EQ(h, c.icon.height()) << c.file;
        EXPECT_TRUE(std::equal(px.begin(), px.end(), c.icon.rgba().begin(), c.icon.rgba().end()))
            << c.file << " differs from the built-in pixels";
    }
    // The icon group's six images, 256 first, with their sizes.
    std::ifstream ico(dir + "/icon.ico", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ico)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 6u + 6 * 16);
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    auto u32 = [&](size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | uint32_t{u8(at + 3)} << 24; };
    EXPECT_EQ(u8(4), 6);
    const uint32_t sides[] = {0, 128, 64, 48, 32, 16}, sizes[] = {270376, 67624, 16936, 9640, 4264, 1128};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(u8(6 + 16 * i), sides[i]) << i;
        EXPECT_EQ(u32(6 + 16 * i + 8), sizes[i]) << i;
    }
    // The 256 bitmap is the window icon, bottom row first, as BGRA.
    size_t first = u32(6 + 12) + 40;
    auto window = context::builtin_window_icon();
    Rgba centre = pixel(window, 100, 200);
    size_t at = first + ((255 - 200) * 256 + 100) * 4;
    EXPECT_EQ((Rgba{u8(at + 2), u8(at + 1), u8(at), u8(at + 3)}), centre);
}

TEST(RgbaIcon, ConversionChecksTheInvariantsThenWorksOnACopy) {
    struct Case { uint32_t w, h; size_t bytes; bool ok; };
    const Case cases[] = {
        {2, 2, 16, true}, {2, 2, 15, false}, {2, 2, 12, false}, {0, 2, 16, false}, {2, 0, 0, false}, {1, 1, 4, true},
    };
    for (const auto& c : cases) {
        auto icon = fw::RgbaIcon::owned(std::vector<uint8_t>(c.bytes, 7), c.w, c.h);
        auto copy = fw::copy_pixels(icon);
        EXPECT_EQ(copy.ok(), c.ok) << c.w << "x" << c.h << " with " << c.bytes << " bytes";
        if (copy.ok()) {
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
        o.context = [&](fw::Context& ctx) { ctx.default_window_icon = c.default_icon; };
        TestApp t(fw::CommandTable{}, std::move(o));
        auto w = t.window(c.label);
        ASSERT_TRUE(w) << c.label << " was not created";
        EXPECT_EQ(w->icon ? w->icon->rgba().data() : nullptr, c.want) << c.label;
    }
}

TEST(WindowIcons, RejectedIconFailsThatWindowOnly) {
    TestAppOptions o;
    o.context = [](fw::Context& ctx) { ctx.default_window_icon = fw::RgbaIcon::owned(std::vector<uint8_t>(15), 2, 2); };
    TestApp t(fw::CommandTable{}, std::move(o));
    EXPECT_FALSE(t.window("main")) << "the start window with the rejected default icon";
    fw::WindowDecl second;
    second.label = "second";
    second.icon = solid(2, 2, {0, 0, 0, 255});
    auto ok = t.app().create_window(second);
    EXPECT_TRUE(ok.ok());
    fw::WindowDecl third;
    third.label = "third";
    auto bad = t.app().create_window(third);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid icon: 15 bytes of RGBA data is not whole pixels");
}

TEST(WindowIcons, ProgramWindowsGetTheBuiltinIcon) {
    TestAppOptions o;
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
        EXPECT_EQ(w->icon->rgba().data(), context::builtin_window_icon().rgba().data()) << label;
    }
}

TEST(TrayAtStart, MadeFromTheDeclaration) {
    auto image = solid(2, 2, {5, 6, 7, 255});
    auto bad = fw::RgbaIcon::owned(std::vector<uint8_t>(12), 2, 2);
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
    const Case cases[] = {
        {"no declaration, an image", std::nullopt, image, 0, "", false},
        {"declaration and image", plain, image, 1, "main", true},
        {"declaration, no image", plain, std::nullopt, 1, "main", false},
        {"declaration, rejected image", plain, bad, 1, "main", false},
        {"declared id", named, image, 1, "other", true},
    };
    for (const auto& c : cases) {
        TestAppOptions o;
        o.context = [&](fw::Context& ctx) {
            ctx.tray = c.decl;
            ctx.tray_icon_image = c.image;
        };
        TestApp t(fw::CommandTable{}, std::move(o));
        auto& made = t.platform().trays->made;
        ASSERT_EQ(static_cast<int>(made.size()), c.made) << c.what;
        if (!c.made) continue;
        EXPECT_EQ(made[0]->options.id, c.id) << c.what;
        EXPECT_EQ(made[0]->options.icon.has_value(), c.has_icon) << c.what;
        EXPECT_EQ(made[0]->options.tooltip, c.decl->tooltip) << c.what;
        EXPECT_FALSE(made[0]->options.title) << c.what;
        EXPECT_TRUE(t.app().tray_by_id(c.id)) << c.what;
    }
}

TEST(TrayAtStart, ProgramTrayIsMainWithItsTooltipBeforeAnySetup) {
    bool tray_before_setup = false;
    fw::Facility probe;
    probe.name = "probe";
    probe.setup = [&](fw::App& app) { tray_before_setup = app.tray_by_id("main").has_value(); };
    TestAppOptions o;
    o.facilities.push_back(std::move(probe));
    o.context = [](fw::Context& ctx) {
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
class FailingHost : public fw::TrayHost {
public:
    fw::Result<std::shared_ptr<fw::TrayIcon>> create(const fw::TrayOptions&) override {
        return fw::Error("no session bus: cannot connect");
    }
};
}  // namespace

TEST(TrayAtStartDeathTest, NoTrayEndsTheStartWithOneFatalLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Failing : corvanta::testing::FakePlatform {
        std::shared_ptr<fw::TrayHost> tray_host() override { return std::make_shared<FailingHost>(); }
    };
    auto start = [] {
        fw::Context ctx;
        ctx.identifier = "com.corvanta.test";
        ctx.tray = fw::TrayDecl{};
        ctx.windows = {fw::WindowDecl{}};
        fw::App app(std::move(ctx), fw::Paths{}, {}, nullptr, nullptr, std::make_unique<Failing>());
        app.start();
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(101),
                "^fatal: failed to create the tray icon \"main\": no session bus: cannot connect\n$");
}

TEST(TrayCommands, ActOnTheTrayByItsId) {
    TestAppOptions o;
    o.access = program_context().access;
    o.context = [](fw::Context& ctx) { ctx.tray = program_context().tray; };
    TestApp t(fw::CommandTable{}, std::move(o));
    auto tray = t.platform().trays->made.at(0);
    struct Case { const char* command; const char* args; bool ok; const char* text; };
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
    EXPECT_EQ(t.call("plugin:tray|set_tooltip", R"({"rid":1,"tooltip":null})").ok, true);
    EXPECT_FALSE(tray->options.tooltip);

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
    auto two = fw::RgbaIcon::owned({10, 20, 30, 40, 50, 60, 70, 80}, 2, 1);
    auto p = fw::tray_pixmaps(two);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p->size(), 1u) << "no smaller copies of a 2 x 1 image";
    EXPECT_EQ((*p)[0].argb, (std::vector<uint8_t>{40, 10, 20, 30, 80, 50, 60, 70}));

    auto big = fw::tray_pixmaps(context::builtin_tray_icon());
    ASSERT_TRUE(big.ok());
    std::vector<int32_t> sides;
    for (const auto& m : *big) {
        sides.push_back(m.width);
        EXPECT_EQ(m.width, m.height);
        EXPECT_EQ(m.argb.size(), size_t(m.width) * m.height * 4);
    }
    EXPECT_EQ(sides, (std::vector<int32_t>{1024, 256, 64, 32, 16}));
    // A 16 x 16 copy keeps the blue centre and the transparent corners.
    const auto& s16 = big->back().argb;
    EXPECT_EQ(s16[0], 0) << "corner alpha";
    size_t centre = (8 * 16 + 8) * 4;
    EXPECT_GT(s16[centre], 250);

    // Colours of half-transparent blocks are weighted by alpha: a clear pixel adds no colour.
    std::vector<uint8_t> px;
    for (int i = 0; i < 256 * 256; ++i) {
        bool clear = (i % 2) == 0;
        px.insert(px.end(), {uint8_t(clear ? 0 : 200), 0, 0, uint8_t(clear ? 0 : 255)});
    }
    auto half = fw::tray_pixmaps(fw::RgbaIcon::owned(std::move(px), 256, 256));
    ASSERT_TRUE(half.ok());
    const auto& m64 = (*half)[1];
    ASSERT_EQ(m64.width, 64);
    EXPECT_EQ(m64.argb[0], 128);
    EXPECT_EQ(m64.argb[1], 200);

    EXPECT_FALSE(fw::tray_pixmaps(fw::RgbaIcon::owned(std::vector<uint8_t>(15), 2, 2)).ok());
}

TEST(SidePrograms, AdmittedOnlyByTheList) {
    using List = std::optional<std::vector<std::string>>;
    const List tool = std::vector<std::string>{"tool"}, empty = std::vector<std::string>{}, absent;
    struct Case { const List& list; const char* program; bool admitted; };
    const Case cases[] = {
        {tool, "tool", true},         {tool, "tool.exe", true},          {tool, "tool.bin", false},
        {tool, "tool.EXE", false},    {tool, ".exe", false},             {tool, "bin/tool.exe", false},
        {empty, "tool", false},       {absent, "tool", false},           {empty, "corvanta-monitor", false},
        {empty, "corvanta-monitor.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::side_program_admitted(c.list, c.program), c.admitted) << c.program;

    // The shell's spawn with this program's empty list.
    TestAppOptions o;
    o.facilities.push_back(fw::facility_shell());
    o.context = [](fw::Context& ctx) { ctx.external_bin = program_context().external_bin; };
    TestApp t(fw::CommandTable{}, std::move(o));
    struct Spawn { const char* args; const char* text; };
    const Spawn spawns[] = {
        {R"({"program":"corvanta-monitor","options":{"sidecar":true}})", "side program corvanta-monitor is not configured"},
        {R"({"program":"corvanta-monitor.exe","options":{"sidecar":true}})",
         "side program corvanta-monitor.exe is not configured"},
        {R"({"program":"ls"})", "Scoped command ls not found"},
    };
    for (const auto& s : spawns) EXPECT_EQ(t.call("plugin:shell|spawn", s.args).text, s.text) << s.args;
}

TEST(PackageMarker, PackagingWritesTheLettersIntoTheOneMarker) {
    const std::string head = "__CORVANTA_PACKAGE_TYPE_";
    // The head also stands alone where the marker is read, as in the program image.
    const std::string image = std::string("\x7f" "ELF") + head + '\0' + "code" + head + "NSS" + '\0' + "tail";
    std::string patched = image;
    ASSERT_TRUE(fw::patch_package_marker(patched, "DEB").ok());
    EXPECT_EQ(patched.size(), image.size());
    size_t at = patched.rfind(head);
    EXPECT_EQ(fw::bundle_type_of(std::string_view(patched).substr(at, 27)), std::optional<std::string>("deb"));
    EXPECT_EQ(fw::bundle_type_of(std::string_view(image).substr(at, 27)), std::optional<std::string>("nsis"));

    struct Case { std::string image; const char* letters; const char* error; };
    const Case refused[] = {
        {image, "XYZ", "unknown package type `XYZ`"},
        {image, "deb", "unknown package type `deb`"},
        {"no marker here", "DEB", "expected one package marker, found 0"},
        {image + head + "RPM" + '\0', "DEB", "expected one package marker, found 2"},
        {head + "NSSX", "DEB", "expected one package marker, found 0"},
    };
    for (const auto& c : refused) {
        std::string copy = c.image;
        auto r = fw::patch_package_marker(copy, c.letters);
        ASSERT_FALSE(r.ok()) << c.letters;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(copy, c.image) << "a refused patch changes nothing";
    }
}

TEST(BundleSettings, ProgramValues) {
    auto ctx = context::build_app_context({});
    const auto& b = ctx.config.bundle;
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(std::holds_alternative<context::AllFormats>(b.formats));
    EXPECT_EQ(b.iconFiles, (std::vector<std::string>{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
    ASSERT_TRUE(b.externalBin.has_value());
    EXPECT_TRUE(b.externalBin->empty());
    EXPECT_EQ(b.windowsInstaller.webviewRuntimeInstall,
              context::WebviewRuntimeInstall(context::RuntimeDownloadBootstrapper{true}));
    EXPECT_TRUE(b.windowsInstaller.allowDowngrade);
    EXPECT_FALSE(b.linuxPackages.deb.section || b.linuxPackages.deb.priority || b.linuxPackages.deb.depends);
    EXPECT_EQ(b.linuxPackages.rpm.release, "1");
    EXPECT_EQ(b.linuxPackages.rpm.epoch, 0u);
    EXPECT_EQ(b.macosBundle.minimumOsVersion, std::optional<std::string>("10.13"));
    EXPECT_TRUE(b.macosBundle.hardenedRuntime);
    EXPECT_EQ(b.macosBundle.diskImage.windowSize, (context::Size{660, 400}));
    EXPECT_EQ(b.macosBundle.diskImage.appIconPosition, (context::Point{180, 170}));
    EXPECT_EQ(b.macosBundle.diskImage.applicationsLinkPosition, (context::Point{480, 170}));
    EXPECT_EQ(b.iosPackage.minimumOsVersion, "14.0");
    EXPECT_EQ(b.androidPackage.minimumSdk, 24u);
    EXPECT_FALSE(b.androidPackage.versionCode);
    EXPECT_EQ(b, context::build_app_context({}).config.bundle);
}

TEST(BundleSettings, StartLeavesTheRuntimeFolderVariableAlone) {
    const char* name = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    const std::optional<std::string> values[] = {std::nullopt, std::string("/opt/runtime"), std::string()};
    for (const auto& v : values) {
        if (v) setenv(name, v->c_str(), 1);
        else unsetenv(name);
        TestAppOptions o;
        o.context = [](fw::Context& ctx) {
            auto p = program_context();
            ctx.tray = p.tray;
            ctx.external_bin = p.external_bin;
            ctx.default_window_icon = p.default_window_icon;
        };
        TestApp t(fw::CommandTable{}, std::move(o));
        const char* now = getenv(name);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, v);
    }
    unsetenv(name);
}
