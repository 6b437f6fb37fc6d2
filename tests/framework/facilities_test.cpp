// The application context: access check, facility commands behind it, window declarations.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "context/app_context.h"
#include "framework/facilities.h"
#include "framework/package_marker.h"
#include "framework/wildcard.h"
#include "support/fake_desktop.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::FakeDesktop;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

namespace {

std::shared_ptr<const context::AccessAuthority> authority() {
    static auto a = context::build_app_context(assets::AssetTable{}).runtimeAuthority;
    return a;
}

// The program's access check and facilities, two windows, and one own command.
struct ContextApp {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<TestApp> t;
    ContextApp() {
        fw::CommandTable own;
        own.add("get_app_version", [] { return std::string("1.4.0"); });
        TestAppOptions o;
        o.access = authority();
        o.facilities = {fw::facility_opener(desktop), fw::facility_notification(desktop), fw::facility_deep_link(),
                        fw::facility_shell()};
        fw::WindowDecl overlay;
        overlay.label = "meeting-overlay";
        overlay.url = "meeting-overlay.html";
        o.windows = {fw::WindowDecl{}, overlay};
        t = std::make_unique<TestApp>(std::move(own), std::move(o));
    }
};

}  // namespace

TEST(AccessCheck, DecisionTable) {
    struct Case {
        std::string command, window;
        bool local;
        std::optional<std::string> refusal;  // none: passes
    };
    auto refused = [](const std::string& c) { return "Command " + c + " not allowed by ACL"; };
    const Case cases[] = {
        {"plugin:window|title", "main", true, std::nullopt},
        {"plugin:window|set_size", "main", true, refused("plugin:window|set_size")},
        {"plugin:window|title", "main", false, refused("plugin:window|title")},
        {"plugin:Window|title", "main", true, refused("plugin:Window|title")},
        {"plugin:opener|open_url|x", "main", true, refused("plugin:opener|open_url|x")},
        {"plugin:opener|open_url", "main", true, std::nullopt},
        {"plugin:event|listen", "meeting-overlay", true, refused("plugin:event|listen")},
        {"plugin:event|listen", "main2", true, refused("plugin:event|listen")},
        {"plugin:shell|spawn", "main", true, std::nullopt},
        {"plugin:fs|read_file", "main", true, refused("plugin:fs|read_file")},
        {"plugin:log|log", "main", true, refused("plugin:log|log")},
        {"plugin:", "main", true, refused("plugin:")},
        {"get_app_version", "meeting-overlay", true, std::nullopt},
        {"get_app_version", "main", false, refused("get_app_version")},
        {"no_such_command", "main", true, std::nullopt},  // the dispatcher answers it
    };
    for (const auto& c : cases) {
        fw::CallOrigin o{c.window, c.local ? "app://localhost/" : "http://127.0.0.1:9/", c.local};
        EXPECT_EQ(authority()->check(o, c.command), c.refusal) << c.command << " from " << c.window;
    }
}

TEST(AccessCheck, OpensTheListedFacilityCommandsOnly) {
    std::map<std::string, int> per;
    const auto& list = authority()->list();
    for (const auto& [key, records] : list.allowed) {
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        per[key.substr(7, key.find('|') - 7)]++;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].windows, std::vector<std::string>{"main"});
        EXPECT_EQ(records[0].context, context::AllowedCommand::Origin::Local);
    }
    const std::map<std::string, int> want = {
        {"app", 8},    {"deep-link", 1},     {"event", 4},     {"global-shortcut", 3}, {"image", 5},
        {"menu", 22},  {"notification", 16}, {"opener", 2},    {"path", 8},            {"resources", 1},
        {"shell", 2},  {"tray", 12},         {"webview", 4},   {"window", 28}};
    EXPECT_EQ(per, want);
    EXPECT_EQ(list.allowed.size(), 116u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.ownManifestDeclared);
    ASSERT_EQ(list.facilityScopes.size(), 1u);
    EXPECT_EQ(fw::dump(fw::Json(list.facility_scope("opener").allow)),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    EXPECT_TRUE(list.facility_scope("shell").allow.empty());
}

TEST(AccessCheck, WildcardPatterns) {
    struct Case { const char* pattern; const char* text; bool match; };
    const Case cases[] = {
        {"main", "main", true},        {"main", "Main", false},          {"main", "main2", false},
        {"http://*", "http://a/b/c", true}, {"http://*", "HTTP://a", false}, {"https://*", "https://", true},
        {"m?in", "main", true},         {"m?in", "min", false},           {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},     {"[a-c]x", "bx", true},           {"*-overlay", "meeting-overlay", true},
        {"a*b*c", "aXbYbZc", true},     {"a*b*c", "aXbYbZ", false},       {"[x", "[x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Bridge, CallsPassTheAccessCheckThenReachTheirFacility) {
    ContextApp a;
    struct Case { std::string command, args, window; bool ok; std::string text; };
    const Case cases[] = {
        {"get_app_version", "{}", "meeting-overlay", true, R"("1.4.0")"},
        {"plugin:event|listen", R"({"event":"x","handler":1})", "meeting-overlay", false,
         "Command plugin:event|listen not allowed by ACL"},
        {"plugin:event|listen", R"({"event":"x","handler":1})", "main", true, "1"},
        {"no_such_command", "{}", "main", false, "Command no_such_command not found"},
        {"plugin:window|title", "{}", "main", false, "Command title not found"},
        {"plugin:menu|new", "{}", "main", false, "Command new not found"},
        {"plugin:app|name", "{}", "main", true, R"("Corvanta AI")"},
        {"plugin:app|version", "{}", "main", true, R"("1.4.0")"},
        {"plugin:app|identifier", "{}", "main", true, R"("com.corvanta.assistant")"},
        {"plugin:app|bundle_type", "{}", "main", true, R"("nsis")"},
        {"plugin:app|register_listener", "{}", "main", false, "Command register_listener not found"},
        {"plugin:deep-link|get_current", "{}", "main", true, "null"},
        {"plugin:shell|spawn", R"({"program":"ls","args":["-l"]})", "main", false, "Scoped command ls not found"},
        {"plugin:shell|spawn", R"({"program":"corvanta-monitor","options":{"sidecar":true}})", "main", false,
         "side program corvanta-monitor is not configured"},
        {"plugin:notification|is_permission_granted", "{}", "main", true, "true"},
        {"plugin:notification|create_channel", "{}", "main", false, "Command create_channel not found"},
    };
    for (const auto& c : cases) {
        auto r = a.t->call(c.command, c.args, c.window);
        EXPECT_EQ(r.ok, c.ok) << c.command << ": " << r.text;
        EXPECT_EQ(r.text, c.text) << c.command;
    }
}

TEST(Bridge, FacilityNameEndsAtTheFirstBarAndCommandAtTheNext) {
    TestApp t(fw::CommandTable{});  // no access list: dispatch alone
    EXPECT_EQ(t.call("plugin:app|name|extra").text, R"("Corvanta AI")");
    EXPECT_EQ(t.call("plugin:app").text, "Command  not found");
    EXPECT_EQ(t.call("plugin:nope|name").text, "plugin nope not found");
}

TEST(Opener, UrlScope) {
    ContextApp a;
    struct Case { std::string args; std::string refusal; };  // empty refusal: opened
    const Case cases[] = {
        {R"({"url":"https://example.com/a/b?c#d"})", ""},
        {R"({"url":"http://127.0.0.1:1/"})", ""},
        {R"({"url":"mailto:someone@example.com"})", ""},
        {R"({"url":"tel:+4912345"})", ""},
        {R"({"url":"https://example.com/","with":"inAppBrowser"})", ""},
        {R"({"url":"file:///etc/passwd"})", "Not allowed to open url file:///etc/passwd"},
        {R"x({"url":"javascript:alert(1)"})x", "Not allowed to open url javascript:alert(1)"},
        {R"({"url":"HTTP://EXAMPLE.COM/"})", "Not allowed to open url HTTP://EXAMPLE.COM/"},
        {R"({"url":" https://example.com/"})", "Not allowed to open url  https://example.com/"},
        {R"({"url":"https://example.com/","with":"firefox"})", "Not allowed to open url https://example.com/ with firefox"},
    };
    size_t opened = 0;
    for (const auto& c : cases) {
        auto r = a.t->call("plugin:opener|open_url", c.args);
        if (c.refusal.empty()) {
            EXPECT_TRUE(r.ok) << c.args << ": " << r.text;
            ++opened;
        } else {
            EXPECT_FALSE(r.ok) << c.args;
            EXPECT_EQ(r.text, c.refusal);
        }
    }
    std::lock_guard<std::mutex> l(a.desktop->m);
    ASSERT_EQ(a.desktop->opened.size(), opened);
    EXPECT_EQ(a.desktop->opened[0], "https://example.com/a/b?c#d");
}

TEST(Opener, RevealOpensTheFolderNeverTheItem) {
    ContextApp a;
    auto dir = std::filesystem::temp_directory_path() / ("corvanta reveal " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "run me.sh") << "#!/bin/sh\n";
    const std::string base = "file://" + dir.string();
    std::string enc = base;
    for (size_t p; (p = enc.find(' ')) != std::string::npos;) enc.replace(p, 1, "%20");
    auto call = [&](const std::string& path) { return a.t->call("plugin:opener|reveal_item_in_dir", fw::dump(fw::Json{{"path", path}})); };
    EXPECT_TRUE(call((dir / "run me.sh").string()).ok);
    EXPECT_TRUE(call((dir / "sub").string() + "/").ok);
    auto missing = call((dir / "missing").string());
    EXPECT_EQ(missing.text, "path does not exist: " + (dir / "missing").string());
    EXPECT_EQ(call("relative/file").text, "path must be absolute: relative/file");
    {
        std::lock_guard<std::mutex> l(a.desktop->m);
        EXPECT_EQ(a.desktop->opened, (std::vector<std::string>{enc, enc}));
    }
    std::filesystem::remove_all(dir);
}

TEST(Notification, UntitledIsTitledWithTheProductAndFailuresAreResults) {
    ContextApp a;
    auto r = a.t->call("plugin:notification|notify", R"({"options":{"body":"Recording saved"}})");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(a.t->call("plugin:notification|notify", R"({"options":{"title":"Done"}})").ok);
    {
        std::lock_guard<std::mutex> l(a.desktop->m);
        ASSERT_EQ(a.desktop->shown.size(), 2u);
        EXPECT_EQ(a.desktop->shown[0].summary, "Corvanta AI");
        EXPECT_EQ(a.desktop->shown[0].body, "Recording saved");
        EXPECT_EQ(a.desktop->shown[0].desktop_entry, std::optional<std::string>("com.corvanta.assistant"));
        EXPECT_EQ(a.desktop->shown[1].summary, "Done");
        a.desktop->fail_with = "Failed to show the notification: no session bus";
    }
    EXPECT_EQ(a.t->call("plugin:notification|notify", R"({"options":{}})").text,
              "Failed to show the notification: no session bus");
}

TEST(Notification, DevelopmentFoldersCarryNoIdentity) {
    struct Case { const char* dir; bool dev; };
    const Case cases[] = {{"/src/app/target/release", true}, {"/src/app/target/debug", true},
                          {"/opt/release", false},           {"/src/app/Target/Release", false},
                          {"/usr/bin", false}};
    for (const auto& c : cases) EXPECT_EQ(fw::is_development_folder(c.dir), c.dev) << c.dir;
}

// The real service over a private session bus: a stand-in server records what it is sent.
TEST(Notification, SystemDesktopTalksToTheSessionService) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS for this process
    fw::Notification n{"Corvanta AI", "Corvanta AI", "hello", "", std::string("com.corvanta.assistant")};
    auto none = fw::system_desktop()->notify(n);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().rfind("Failed to show the notification: ", 0), 0u) << none.error();

    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>";
    struct Seen { std::string summary, entry; } seen;
    GMainContext* mc = g_main_context_new();
    g_main_context_push_thread_default(mc);
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceVTable vt{};
    vt.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer p) {
        auto* s = static_cast<Seen*>(p);
        const gchar* summary = nullptr;
        GVariant* hints = nullptr;
        g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, nullptr, nullptr, &hints,
                      nullptr);
        s->summary = summary;
        const gchar* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) s->entry = entry;
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 42u));
    };
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vt, &seen, nullptr,
                                      nullptr);
    GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    std::atomic<bool> done{false};
    fw::Result<uint32_t> got = fw::Error("not called");
    std::thread caller([&] {
        got = fw::system_desktop()->notify(n);
        done = true;
        g_main_context_wakeup(mc);
    });
    while (!done) g_main_context_iteration(mc, TRUE);
    caller.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, 42u);
    EXPECT_EQ(seen.summary, "Corvanta AI");
    EXPECT_EQ(seen.entry, "com.corvanta.assistant");
    g_dbus_node_info_unref(info);
    g_object_unref(conn);
    g_main_context_pop_thread_default(mc);
    g_main_context_unref(mc);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

TEST(Shell, KillNeverTouchesAProcessItDidNotStart) {
    ContextApp a;
    pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    auto r = a.t->call("plugin:shell|kill", fw::dump(fw::Json{{"pid", child}}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "no child process with id " + std::to_string(child) + " was started by the shell");
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the process was ended";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

TEST(PathFacility, Functions) {
    TestApp t(fw::CommandTable{}, [] {
        TestAppOptions o;
        o.env = corvanta::testing::env_of({{"XDG_DATA_HOME", "/home/u/.local/share"}, {"HOME", "/home/u"}});
        return o;
    }());
    struct Case { std::string command, args; bool ok; std::string text; };
    const Case cases[] = {
        {"basename", R"({"path":"/a/b/report.txt"})", true, R"("report.txt")"},
        {"basename", R"({"path":"/a/b/report.txt","ext":".txt"})", true, R"("report")"},
        {"basename", R"({"path":"/a/b/"})", true, R"("b")"},
        {"basename", R"({"path":"/"})", false, "Couldn't get the basename of /"},
        {"dirname", R"({"path":"/a/b/c"})", true, R"("/a/b")"},
        {"dirname", R"({"path":"/"})", false, "Couldn't get the parent directory of /"},
        {"extname", R"({"path":"/a/b.tar.gz"})", true, R"("gz")"},
        {"extname", R"({"path":"/a/.bashrc"})", false, "Couldn't get the extension of /a/.bashrc"},
        {"is_absolute", R"({"path":"/a"})", true, "true"},
        {"is_absolute", R"({"path":"a/b"})", true, "false"},
        {"join", R"({"paths":["/a","b/../c","","d/"]})", true, R"("/a/c/d")"},
        {"normalize", R"({"path":"/a/./b//c/../"})", true, R"("/a/b")"},
        {"normalize", R"({"path":""})", true, R"(".")"},
        {"resolve", R"({"paths":["x","/abs","y/.."]})", true, R"("/abs")"},
        {"resolve_directory", R"({"directory":"appData"})", true,
         R"("/home/u/.local/share/com.corvanta.assistant")"},
        {"resolve_directory", R"({"directory":"appLog","path":"a/b.log"})", true,
         R"("/home/u/.local/share/com.corvanta.assistant/logs/a/b.log")"},
        {"resolve_directory", R"({"directory":"appData","path":"../other"})", false, "path leaves the directory: ../other"},
        {"resolve_directory", R"({"directory":"appData","path":"/etc"})", false,
         "path must be relative to the directory: /etc"},
        {"resolve_directory", R"({"directory":"desktop"})", false, "unknown directory `desktop`"},
    };
    for (const auto& c : cases) {
        auto r = t.call("plugin:path|" + c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << ": " << r.text;
        EXPECT_EQ(r.text, c.text) << c.command << " " << c.args;
    }
}

TEST(PackageMarker, NamesFiveKindsAndNothingElse) {
    struct Case { std::string marker; std::optional<std::string> kind; };
    const std::string head = "__CORVANTA_PACKAGE_TYPE_";
    const Case cases[] = {{head + "DEB", "deb"},      {head + "RPM", "rpm"}, {head + "APP", "appimage"},
                          {head + "MSI", "msi"},      {head + "NSS", "nsis"}, {head + "deb", std::nullopt},
                          {head + "XYZ", std::nullopt}, {head + "DE", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(fw::bundle_type_of(c.marker), c.kind) << c.marker;
}

TEST(WindowSpecReader, Table) {
    using context::read_window_spec;
    context::WindowSpec defaults;
    EXPECT_EQ(defaults.title, context::kPlaceholderTitle);

    auto empty = read_window_spec("{}");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, defaults);
    EXPECT_EQ(empty->label, "main");
    EXPECT_EQ(empty->url, (context::WindowUrl{context::WindowUrl::Kind::App, "index.html"}));
    EXPECT_EQ(empty->width, 800);
    EXPECT_EQ(empty->height, 600);

    EXPECT_EQ(context::accepted_window_keys().size(), 97u);

    struct Case { const char* json; const char* error; };  // error null: accepted
    const Case refused[] = {
        {R"({"userAgent":"a","user-agent":"b"})", "duplicate field `userAgent`"},
        {R"({"title":"a","title":"b"})", nullptr},  // the strict reader's own text
        {R"({"colour":"red"})", "unknown field `colour`"},
        {R"({"window-classname":"x"})", "unknown field `window-classname`"},
        {R"({"resizable":"true"})", "field `resizable`: invalid type: string \"true\", expected a boolean"},
        {R"({"width":"800"})", "field `width`: invalid type: string \"800\", expected a number"},
        {R"({"label":"main window"})", "invalid window label `main window`"},
        {R"({"backgroundThrottling":"sometimes"})", nullptr},
        {R"([])", nullptr},
    };
    for (const auto& c : refused) {
        auto r = read_window_spec(c.json);
        EXPECT_FALSE(r.ok()) << c.json;
        if (c.error && !r.ok()) {
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }

    auto a = read_window_spec(R"({"width":800,"height":600.0,"x":10,"theme":"DARK","title-bar-style":"Overlay",
        "disable_input_accessory_view":true,"prevent-overflow":{"width":4,"height":5},"url":"https://example.com",
        "devtools":null,"label":"réunion-1/a:b_c","backgroundColor":"#11223380","dataStoreIdentifier":
        [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->width, 800);
    EXPECT_EQ(a->height, 600);
    EXPECT_EQ(a->theme, context::Theme::Dark);
    EXPECT_EQ(a->titleBarStyle, context::TitleBarStyle::Overlay);
    EXPECT_TRUE(a->disableInputAccessoryView);
    EXPECT_EQ(a->preventOverflow, context::PreventOverflow(context::OverflowMargin{4, 5}));
    EXPECT_EQ(a->url, (context::WindowUrl{context::WindowUrl::Kind::External, "https://example.com/"}));
    EXPECT_EQ(a->devtools, std::nullopt);
    EXPECT_EQ(a->backgroundColor, (context::Color{0x11, 0x22, 0x33, 0x80}));
    auto decl = context::to_window_decl(*a);
    EXPECT_FALSE(decl.x.has_value()) << "x without y places nothing";

    auto b = read_window_spec(R"({"theme":"crimson","url":"meeting-overlay.html","titleBarStyle":"glass",
        "preventOverflow":true})");
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->theme, context::Theme::Light);
    EXPECT_EQ(b->titleBarStyle, context::TitleBarStyle::Plain);
    EXPECT_EQ(b->url.kind, context::WindowUrl::Kind::App);
    EXPECT_EQ(b->preventOverflow, context::PreventOverflow(true));
    auto other = read_window_spec(R"({"url":"about:blank","theme":null})");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->url.kind, context::WindowUrl::Kind::Other);
    EXPECT_EQ(other->theme, std::nullopt);
}

TEST(AppContext, BuiltFromConstantsAlike) {
    auto c1 = context::build_app_context(assets::AssetTable{});
    auto c2 = context::build_app_context(assets::AssetTable{});
    EXPECT_EQ(c1.packageIdentity.version.to_string(), "1.4.0");
    EXPECT_TRUE(c1.packageIdentity.version.pre.empty());
    EXPECT_EQ(c1.packageIdentity.authors.data(), c2.packageIdentity.authors.data());
    EXPECT_EQ(c1.config.app.windows, c2.config.app.windows);
    ASSERT_EQ(c1.config.app.windows.size(), 1u);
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
    auto r = fc.pages({"GET", "app://localhost/x%0a[2026-01-01][00:00:00][corvanta][ERROR]%20forged%0d%0a", {}});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(r.status, 200);
    ASSERT_FALSE(out.empty());
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = out.substr(at, end - at);
        // Every line is a record of the page server, none the forged one.
        EXPECT_NE(line.rfind("[2026-01-01]", 0), 0u) << line;
        EXPECT_EQ(line.find("][corvanta::framework]["), 21u) << line;
    }
    EXPECT_NE(out.find("x\\n[2026-01-01]"), std::string::npos) << out;
}

TEST(SemVer, ParsesAndRefuses) {
    auto v = context::parse_semver("1.2.3-rc.1+build.5");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->to_string(), "1.2.3-rc.1+build.5");
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
    for (const char* bad : {"", "1", "1.4", "1.4.0.0", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-01", "1.4.0+", "1..0",
                            "1.4.0-a..b", "1.4.0-a_b", "18446744073709551616.0.0"})
        EXPECT_FALSE(context::parse_semver(bad).ok()) << bad;
}
