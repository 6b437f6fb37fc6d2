// The facility commands behind the access check: the bridge's routing, links, notifications and
// the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "context/app_context.h"
#include "framework/facilities.h"
#include "support/context_app.h"
#include "support/fake_desktop.h"
#include "support/icon_pixels.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::ContextApp;
using corvanta::testing::program_context;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

// The text shows which stage refused. The access check answers "not allowed by ACL" with the full
// command name, while a facility that lacks the command answers "not found" with only the part
// after the bar. The same `listen` call is refused to the overlay and served to the main window.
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

// `plugin:app|name|extra` runs `name` and ignores the rest. `plugin:app` has no bar, so its
// command is empty, which leaves two spaces in the message.
TEST(Bridge, FacilityNameEndsAtTheFirstBarAndCommandAtTheNext) {
    TestApp t(fw::CommandTable{});  // no access list: dispatch alone
    EXPECT_EQ(t.call("plugin:app|name|extra").text, R"("Corvanta AI")");
    EXPECT_EQ(t.call("plugin:app").text, "Command  not found");
    EXPECT_EQ(t.call("plugin:nope|name").text, "plugin nope not found");
}

TEST(Opener, UrlScope) {
    ContextApp a;
    struct Case { std::string args; std::string refusal; };  // empty refusal: opened
    // The address is matched as written: an upper-case scheme or a leading space is refused, and
    // the refusal repeats the text unchanged, hence the double space in one row. The javascript
    // row needs the R"x( delimiter because its text contains )", which would end a plain raw
    // string.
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
    // Counts the accepted rows. Comparing it with the desktop's own list shows that no refused
    // address reached the desktop.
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

// Both an executable file and a folder given with a trailing slash must open the parent folder. A
// path that does not exist or is relative is refused with its own message.
TEST(Opener, RevealOpensTheFolderNeverTheItem) {
    ContextApp a;
    // The spaces are deliberate, so that the address needs escaping; the process id keeps runs at
    // the same time apart.
    auto dir = std::filesystem::temp_directory_path() / ("corvanta reveal " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "run me.sh") << "#!/bin/sh\n";
    const std::string base = "file://" + dir.string();
    std::string enc = base;
    // Each space becomes %20, as in corvanta%20reveal%20. Searching from the start each time still
    // ends, because the replacement holds no space.
    for (size_t p; (p = enc.find(' ')) != std::string::npos;) enc.replace(p, 1, "%20");
    // Building the arguments through `fw::dump` escapes whatever the path contains, which joining
    // strings by hand would not.
    auto call = [&](const std::string& path) { return a.t->call("plugin:opener|reveal_item_in_dir", fw::dump(fw::Json{{"path", path}})); };
    EXPECT_TRUE(call((dir / "run me.sh").string()).ok);
    EXPECT_TRUE(call((dir / "sub").string() + "/").ok);
    auto missing = call((dir / "missing").string());
    EXPECT_EQ(missing.text, "path does not exist: " + (dir / "missing").string());
    EXPECT_EQ(call("relative/file").text, "path must be absolute: relative/file");
    {
        std::lock_guard<std::mutex> l(a.desktop->m);
        // The two equal entries come from the two accepted calls; the missing and the relative
        // path added none.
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
        // The lock lives only in this block, so the test no longer holds the desktop's mutex when
        // the next command runs.
        std::lock_guard<std::mutex> l(a.desktop->m);
        ASSERT_EQ(a.desktop->shown.size(), 2u);
        EXPECT_EQ(a.desktop->shown[0].summary, "Corvanta AI");
        EXPECT_EQ(a.desktop->shown[0].body, "Recording saved");
        EXPECT_EQ(a.desktop->shown[0].desktop_entry, std::optional<std::string>("com.corvanta.assistant"));
        EXPECT_EQ(a.desktop->shown[1].summary, "Done");
        // Makes the fake desktop fail from here on, so the last call shows that its message
        // reaches the page as an error reply.
        a.desktop->fail_with = "Failed to show the notification: no session bus";
    }
    EXPECT_EQ(a.t->call("plugin:notification|notify", R"({"options":{}})").text,
              "Failed to show the notification: no session bus");
}

// Both folder names count, in lower case: `release` or `debug` directly under `target`.
// /opt/release has the wrong parent, and Target/Release the wrong case.
TEST(Notification, DevelopmentFoldersCarryNoIdentity) {
    struct Case { const char* dir; bool dev; };
    const Case cases[] = {{"/src/app/target/release", true}, {"/src/app/target/debug", true},
                          {"/opt/release", false},           {"/src/app/Target/Release", false},
                          {"/usr/bin", false}};
    for (const auto& c : cases) EXPECT_EQ(fw::is_development_folder(c.dir), c.dev) << c.dir;
}

TEST(Shell, KillNeverTouchesAProcessItDidNotStart) {
    ContextApp a;
    // The test forks this process itself, so the shell facility has no record of its id although
    // the process is real and running.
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
    // With WNOHANG, `waitpid` returns 0 while the child still runs and the child's id once it has
    // ended. The test then ends and reaps the child itself, so that none is left behind.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the process was ended";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

// A program is admitted under its listed name or that name plus a lower-case .exe. A path, another
// ending or a bare .exe is refused, and an absent list admits as little as an empty one.
TEST(SidePrograms, AdmittedOnlyByTheList) {
    using List = std::optional<std::vector<std::string>>;
    const List tool = std::vector<std::string>{"tool"}, empty = std::vector<std::string>{}, absent;
    // Holds a reference, so the lists named above must outlive the table.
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
    // Takes the list from the program's own context instead of a made-up one, so adding a side
    // program there would show up in these rows.
    o.context = [](fw::Context& ctx) { ctx.external_bin = program_context().external_bin; };
    TestApp t(fw::CommandTable{}, std::move(o));
    struct Spawn { const char* args; const char* text; };
    // The `sidecar` option decides which check answers: with it the side program list, without it
    // the scoped commands. The refusal repeats the name as sent, including any .exe.
    const Spawn spawns[] = {
        {R"({"program":"corvanta-monitor","options":{"sidecar":true}})", "side program corvanta-monitor is not configured"},
        {R"({"program":"corvanta-monitor.exe","options":{"sidecar":true}})",
         "side program corvanta-monitor.exe is not configured"},
        {R"({"program":"ls"})", "Scoped command ls not found"},
    };
    for (const auto& s : spawns) EXPECT_EQ(t.call("plugin:shell|spawn", s.args).text, s.text) << s.args;
}

