/*
 * Builds the application context from its constants and checks the values that come out, both
 * directly and after conversion to the framework's form, which is what a running app receives.
 * Other tests use that result: one requests a page with an encoded line break and reads the log
 * from standard output, another starts an app with parts of the program's context and compares an
 * environment variable before and after. Version parsing is tested separately with accepted and
 * refused strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/app_context.h"
#include "support/icon_pixels.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::TestAppOptions;
using corvanta::testing::TestApp;
using corvanta::testing::program_context;

TEST(AppContext, BuiltFromConstantsAlike) {
    auto c1 = context::build_app_context(assets::AssetTable{});
    auto c2 = context::build_app_context(assets::AssetTable{});
    EXPECT_EQ(c1.packageIdentity.version.to_string(), "1.4.0");
    EXPECT_TRUE(c1.packageIdentity.version.pre.empty());
    // Compares addresses, not contents: both contexts must refer to the same storage for the
    // authors.
    EXPECT_EQ(c1.packageIdentity.authors.data(), c2.packageIdentity.authors.data());
    EXPECT_EQ(c1.config.app.windows, c2.config.app.windows);
    ASSERT_EQ(c1.config.app.windows.size(), 1u);
    // Only the title is set, so the comparison also requires the window's other compared fields to
    // be at their defaults.
    context::WindowSpec want;
    want.title = "Corvanta AI";
    EXPECT_EQ(c1.config.app.windows[0], want);
    EXPECT_EQ(c1.config.identifier, "com.corvanta.assistant");
    EXPECT_EQ(c1.pattern, "brownfield");
    EXPECT_FALSE(c1.pluginScripts.has_value());
    EXPECT_EQ(c1.config.app.trayIcon->tooltip, std::optional<std::string>("Corvanta AI"));
    EXPECT_EQ(c1.config.build.devServerUrl->href(), "http://localhost:1420/");
    EXPECT_TRUE(c1.config.plugins.empty());

    auto fc = context::to_framework_context(c1);
    EXPECT_EQ(fc.product_name, "Corvanta AI");
    EXPECT_EQ(fc.version, std::optional<std::string>("1.4.0"));
    ASSERT_EQ(fc.windows.size(), 1u);
    EXPECT_EQ(fc.windows[0].title, "Corvanta AI");
    EXPECT_EQ(fc.windows[0].url, "index.html");
    EXPECT_FALSE(fc.settings.at("provider_origin").empty());
}

TEST(AppContext, ARequestedPathCannotForgeALogLine) {
    auto fc = context::to_framework_context(context::build_app_context(assets::AssetTable{}));
    ::testing::internal::CaptureStdout();
    // In the path %0a decodes to a line break. Written out raw, the text after it would start a
    // line of its own that looks like a genuine error record.
    auto r = fc.pages({"GET", "app://localhost/x%0a[2026-01-01][00:00:00][corvanta][ERROR]%20forged%0d%0a", {}});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(r.status, 200);
    // Without output the loop below would run zero times and prove nothing.
    ASSERT_FALSE(out.empty());
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        // Every line is a record of the page server, none the forged one.
        EXPECT_NE(line.rfind("[2026-01-01]", 0), 0u) << line;
        // A date in brackets takes 12 characters and an opening bracket with the time 9 more, so
        // the closing bracket before the target sits at index 21.
        EXPECT_EQ(line.find("][corvanta::framework]["), 21u) << line;
    }
    // The line break must appear as a backslash and an n, which keeps the requested path readable
    // within a single record.
    EXPECT_NE(out.find("x\\n[2026-01-01]"), std::string::npos) << out;
}

TEST(SemVer, ParsesAndRefuses) {
    auto v = context::parse_semver("1.2.3-rc.1+build.5");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->to_string(), "1.2.3-rc.1+build.5");
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    // Exactly three numbers are required, without leading zeros, also in a numeric pre-release
    // part such as 01. Empty parts and underscores are refused. The last entry is 2 to the power
    // of 64, one more than an unsigned 64-bit number can hold.
    for (const char* bad : {"", "1", "1.4", "1.4.0.0", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-01", "1.4.0+", "1..0",
                            "1.4.0-a..b", "1.4.0-a_b", "18446744073709551616.0.0"})
        EXPECT_FALSE(context::parse_semver(bad).ok()) << bad;
}

TEST(BundleSettings, ProgramValues) {
    auto ctx = context::build_app_context({});
    const auto& b = ctx.config.bundle;
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(std::holds_alternative<context::AllFormats>(b.formats));
    EXPECT_EQ(b.iconFiles, (std::vector<std::string>{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
    // The list is present but empty, which is a different state from not being set, so both are
    // checked.
    ASSERT_TRUE(b.externalBin.has_value());
    EXPECT_TRUE(b.externalBin->empty());
    EXPECT_EQ(b.windowsInstaller.webviewRuntimeInstall,
              context::WebviewRuntimeInstall(context::RuntimeDownloadBootstrapper{true}));
    EXPECT_TRUE(b.windowsInstaller.allowDowngrade);
    // The expression is false only when all three optional fields are unset.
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

// Starting an app must leave this variable as it was in three distinct states: unset, set to a
// path, and set to an empty string. The optional keeps the first and last apart.
TEST(BundleSettings, StartLeavesTheRuntimeFolderVariableAlone) {
    const char* name = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    const std::optional<std::string> values[] = {std::nullopt, std::string("/opt/runtime"), std::string()};
    for (const auto& v : values) {
        if (v) setenv(name, v->c_str(), 1);
        else unsetenv(name);
        TestAppOptions o;
        // Copies the tray, external programs and icon from the program's own context, so the start
        // runs with those settings in place.
        o.context = [](fw::Context& ctx) {
            auto p = program_context();
            ctx.tray = p.tray;
            ctx.external_bin = p.external_bin;
            ctx.default_window_icon = p.default_window_icon;
        };
        TestApp t(fw::CommandTable{}, std::move(o));
        // Read while the app still exists, so a change made during its start would be seen.
        const char* now = getenv(name);
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, v);
    }
    // The environment is shared by the whole process, so the variable is cleared for the tests
    // that run afterwards.
    unsetenv(name);
}
