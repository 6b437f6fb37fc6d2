// Real GTK windows of the framework: every window, the start window and one made later, carries
// the built-in window icon as _NET_WM_ICON and the launcher's window class; a window's own icon
// is kept. Read back from the X server with xprop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "context/app_context.h"
#include "context/builtin_icons.h"
#include "framework/gtk/platform_gtk.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

using namespace corvanta;

namespace {

struct Seen {
    std::string wm_class;
    std::vector<uint32_t> icon;  // width, height, then ARGB pixels
};

// Gives an empty icon when the window is not there yet or has no _NET_WM_ICON, since xprop's
// output then has no '='; the caller takes that as a sign to try again.
Seen read_window(const std::string& title) {
    Seen s;
    std::string name = "-name '" + title + "'";
    s.wm_class = corvanta::testing::command_output("xprop " + name + " WM_CLASS 2>/dev/null");
    // The large -len keeps xprop from cutting the pixels short, and the 32c format prints each
    // item as an unsigned decimal, with commas between, which the loop below splits and stoul
    // reads.
    std::string icon = corvanta::testing::command_output("xprop " + name + " -len 4194304 -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null");
    auto eq = icon.find('=');
    if (eq == std::string::npos) return s;
    std::stringstream in(icon.substr(eq + 1));
    std::string v;
    while (std::getline(in, v, ',')) s.icon.push_back(static_cast<uint32_t>(std::stoul(v)));
    return s;
}

// Builds the list the X property should hold: width, height, then each pixel repacked from R, G,
// B, A bytes into one ARGB number. The pixel {200, 10, 20, 255} becomes 0xFFC80A14.
std::vector<uint32_t> expected_icon(const fw::RgbaIcon& icon) {
    std::vector<uint32_t> v{icon.width(), icon.height()};
    const uint8_t* p = icon.rgba().data();
    for (size_t i = 0; i < size_t{icon.width()} * icon.height(); ++i, p += 4)
        v.push_back(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    return v;
}

}  // namespace

TEST(GtkWindows, EveryWindowCarriesItsIconAndTheLauncherClass) {
    corvanta::testing::TempDir home;
    fw::Context ctx = context::to_framework_context(context::build_app_context({}));
    ctx.tray.reset();  // the tray has its own end-to-end test
    // Copied now, because ctx is moved into the app further down while the id is still needed for
    // the launcher's file name.
    const std::string id = ctx.identifier;
    // Sends the data and cache folders into the temporary home, so the run leaves the user's own
    // alone; other names are answered from the real environment.
    auto env = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_DATA_HOME") return (home.path / "data").string();
        if (std::string(name) == "XDG_CACHE_HOME") return (home.path / "cache").string();
        return fw::process_env(name);
    };
    std::vector<uint8_t> own_px;
    for (int i = 0; i < 16 * 16; ++i) own_px.insert(own_px.end(), {200, 10, 20, 255});
    auto own = fw::RgbaIcon::owned(own_px, 16, 16);

    std::map<std::string, Seen> seen;
    // Declared outside setup so that it outlives the callback and can be joined once run() has
    // returned.
    std::thread reader;
    auto setup = [&](fw::App& app) {
        fw::WindowDecl later;
        later.label = "second";
        later.title = "Second window";
        fw::WindowDecl with_own = later;
        with_own.label = "own";
        with_own.title = "Own icon";
        with_own.icon = own;
        EXPECT_TRUE(app.create_window(later).ok());
        EXPECT_TRUE(app.create_window(with_own).ok());
        // Polls from a second thread because run() holds the test's thread until exit is called,
        // and the windows must stay up while xprop looks at them. Its exit(0) is what ends the
        // run.
        reader = std::thread([&seen, &app] {
            for (const char* title : {"Corvanta AI", "Second window", "Own icon"}) {
                // Up to 200 tries with 25 ms between them, so at least 5 seconds for each title. A
                // window that never shows its icon leaves an empty entry, and the size check at
                // the end fails for it.
                for (int i = 0; i < 200; ++i) {
                    seen[title] = read_window(title);
                    if (!seen[title].icon.empty()) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
            }
            app.exit(0);
        });
    };
    fw::gtk::Options o;
    // The first argument comes back as the first string of WM_CLASS, the instance name; the second
    // string is compared with the launcher file.
    o.argv = {"platform_gtk_live_test", "--automation"};
    o.automation = true;  // never handed to a running instance
    o.application_id = id;
    fw::App app(std::move(ctx), fw::resolve_paths(id, env), {}, nullptr, setup, fw::gtk::make_platform(o));
    EXPECT_EQ(app.run(), 0);
    // The join comes before seen is read here, so the two threads never use the map at once. The
    // thread is not joinable if setup never started it.
    if (reader.joinable()) reader.join();

    std::ifstream desktop(std::string(CORVANTA_SOURCE) + "/packaging/" + id + ".desktop");
    std::stringstream text;
    text << desktop.rdbuf();
    std::smatch m;
    std::string launcher = text.str();
    // The dot does not match a line break, so the capture ends with the line. A desktop file that
    // could not be opened gives empty text and stops the test here.
    ASSERT_TRUE(std::regex_search(launcher, m, std::regex("StartupWMClass=(.*)")));
    // Written just as xprop prints it, the closing newline included, since the output is compared
    // untrimmed.
    const std::string want_class = "WM_CLASS(STRING) = \"platform_gtk_live_test\", \"" + m[1].str() + "\"\n";

    const auto builtin = expected_icon(context::builtin_window_icon());
    struct Case { const char* title; std::vector<uint32_t> icon; };
    const Case cases[] = {{"Corvanta AI", builtin}, {"Second window", builtin}, {"Own icon", expected_icon(own)}};
    for (const auto& c : cases) {
        const Seen& s = seen[c.title];
        EXPECT_EQ(s.wm_class, want_class) << c.title;
        // Sizes count the two leading dimensions too: the 16 by 16 icon gives 2 + 256 = 258
        // values.
        ASSERT_EQ(s.icon.size(), c.icon.size()) << c.title;
        EXPECT_TRUE(s.icon == c.icon) << c.title << ": _NET_WM_ICON differs from the icon it was made with";
    }
}
