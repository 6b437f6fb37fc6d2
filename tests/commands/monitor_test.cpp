// The command table and the window, update, sign-in and activity-monitor commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/log.h"
#include "lib.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::LogCapture;
using corvanta::testing::TestAppOptions;

namespace {

TestAppOptions shell_options() {
    TestAppOptions o;
    o.facilities = corvanta::start_facilities();
    o.setup = corvanta::app_setup;
    return o;
}


}  // namespace

TEST(CommandTable, NamesAreUniqueAndWithinLength) {
    const auto& t = corvanta::command_table();
    std::set<std::string> seen;
    for (const auto& n : t.names()) {
        EXPECT_TRUE(seen.insert(n).second) << n;
        EXPECT_GE(n.size(), 5u) << n;
        EXPECT_LE(n.size(), 31u) << n;
        EXPECT_NE(n.size(), 7u) << n;
        EXPECT_NE(n.size(), 8u) << n;
    }
}

TEST(CommandTable, ExactWholeNameMatching) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    struct Case { std::string name; bool found; };
    const Case cases[] = {
        {"login", true},
        {"Login", false},
        {"login ", false},
        {" login", false},
        {"logi", false},
        {"logins", false},
        {"LOGIN", false},
        {"get_window_bounds", true},
        {"get_window_bounds2", false},
        {std::string(32, 'a'), false},
        {"query_daemon_security_alerts", true},
        {"system_audio_request_permission", true},   // 31 characters
        {"system_audio_request_permissions", false},  // 32
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.name, R"({"credentials":{"email":"e","password":"p"},"fromTs":1,"toTs":2})");
        SCOPED_TRACE("'" + c.name + "' -> " + r.text);
        EXPECT_EQ(r.text == "Command " + c.name + " not found", !c.found);
    }
    // Every name of the table reaches its command (whatever the command then answers).
    for (const auto& n : corvanta::command_table().names()) {
        // These start processes, devices or downloads.
        if (n == "start_daemon" || n.find("start") != std::string::npos || n == "download_whisper_model" ||
            n == "capture_system_audio" || n == "play_beep")
            continue;
        auto r = t.call(n, "{}");
        EXPECT_NE(r.text, "Command " + n + " not found");
    }
}

TEST(WindowCommands, ActOnTheCallingWindow) {
    auto o = shell_options();
    fw::WindowDecl second;
    second.label = "second";
    o.windows.push_back(second);
    TestApp t(corvanta::command_dispatcher, o);
    EXPECT_EQ(t.call("toggle_fullscreen").text, "true");
    EXPECT_EQ(t.call("toggle_fullscreen").text, "false");
    EXPECT_EQ(t.call("maximize_window").text, "true");
    EXPECT_EQ(t.call("maximize_window").text, "true");
    EXPECT_TRUE(t.window()->maximized);
    EXPECT_EQ(t.call("set_always_on_top", R"({"alwaysOnTop":false})").text, "true");
    auto bad = t.call("set_always_on_top", R"({"alwaysOnTop":"true"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(t.call("set_always_on_top", R"({"alwaysOnTop":true})", "second").text, "true");
    EXPECT_TRUE(t.window("second")->on_top);
    EXPECT_FALSE(t.window("main")->on_top);
    t.window("second")->x = -1600;
    t.window("second")->y = 20;
    EXPECT_EQ(t.call("get_window_bounds", "{}", "second").text, R"({"x":-1600,"y":20,"width":800,"height":600})");
    EXPECT_EQ(t.call("minimize_window").text, "true");
    t.window()->fail_with = "the window is gone";
    auto r = t.call("get_window_bounds");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "the window is gone");
    EXPECT_EQ(t.call("toggle_fullscreen").text, "the window is gone");
}

TEST(UpdateCommands, ReportNotEnabledAndTheVersion) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    ::testing::internal::CaptureStdout();
    auto r = t.call("check_for_updates");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Updater feature not enabled");
    EXPECT_NE(out.find("\nUpdater feature not enabled\n"), std::string::npos) << out;
    ::testing::internal::CaptureStdout();
    r = t.call("install_update");
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.text, "Updater feature not enabled");
    EXPECT_EQ(out, "Installing update...\nUpdater feature not enabled\n");
    int errors = 0;
    for (auto& [e, p] : t.events())
        if (e == "update-error") {
            ++errors;
            EXPECT_EQ(p, "\"Updater feature not enabled\"");
        }
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(t.call("get_update_status").text,
              R"({"available":false,"current_version":"1.4.0","latest_version":null,"info":null})");
    auto o = shell_options();
    o.version.reset();
    TestApp nov(corvanta::command_dispatcher, o);
    EXPECT_EQ(nov.call("get_update_status").text,
              R"({"available":false,"current_version":"unknown","latest_version":null,"info":null})");
}

TEST(AuthCommands, FixedAnswersAndRelays) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    const std::string signed_out = R"({"is_authenticated":false,"user_email":null,"access_token":null})";
    EXPECT_EQ(t.call("login", R"({"credentials":{"email":"a@b","password":"x"}})").text, signed_out);
    EXPECT_EQ(t.call("login", R"({"credentials":["a@b","x"]})").text, signed_out);
    EXPECT_FALSE(t.call("login", R"({"credentials":{"email":"a@b"}})").ok);
    EXPECT_EQ(t.call("get_auth_status").text, signed_out);
    EXPECT_EQ(t.call("logout").text, "true");
    auto rt = t.call("refresh_token");
    EXPECT_FALSE(rt.ok);
    EXPECT_EQ(rt.text, "use frontend authService");

    EXPECT_FALSE(t.call("emit_oauth_callback", R"({"code":"c"})").ok);
    for (auto& e : t.events()) EXPECT_EQ(e.first, "log://log");
    t.clear_events();
    EXPECT_EQ(t.call("emit_oauth_callback", R"({"state":"s","code":"c\"q"})").text, "null");
    EXPECT_EQ(t.call("emit_oauth_error", R"({"error":""})").text, "null");
    EXPECT_EQ(t.call("emit_oauth_logout").text, "null");
    t.app().deliver_deep_links({"not a url", "corvanta://oauth/callback?code=a+b&state=%2B&code=z"});
    std::vector<std::pair<std::string, std::string>> ev;
    for (auto& e : t.events())
        if (e.first != "log://log") ev.push_back(e);
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0], std::make_pair(std::string("oauth-callback"), std::string(R"({"code":"c\"q","state":"s"})")));
    EXPECT_EQ(ev[1], std::make_pair(std::string("oauth-error"), std::string(R"("")")));
    EXPECT_EQ(ev[2], std::make_pair(std::string("oauth-logout"), std::string("null")));
    EXPECT_EQ(ev[3].first, "deep-link://new-url");
    EXPECT_EQ(ev[4], std::make_pair(std::string("oauth-callback"), std::string(R"({"code":"z","state":"+"})")));
}

TEST(MonitorCommands, QueriesFailWithTheFixedTextAfterDecoding) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    const std::string fixed = "daemon IPC not yet supported on Windows";
    struct Case { const char* cmd; const char* args; bool bridge_error; };
    const Case cases[] = {
        {"query_daemon_metrics", R"({"fromTs":1.5,"toTs":2})", true},
        {"query_daemon_metrics", R"({"fromTs":-5,"toTs":9223372036854775807})", false},
        {"query_daemon_metrics", R"({"fromTs":1,"toTs":2,"metricType":null})", false},
        {"query_daemon_focus_sessions", R"({"fromTs":1})", true},
        {"query_daemon_security_alerts", R"({"fromTs":1,"toTs":2,"severity":"high"})", false},
        {"chat_with_daemon", R"({"message":"hi","chatHistory":[]})", false},
        {"chat_with_daemon", R"({"message":"hi","chatHistory":[{"role":"user"}]})", true},
        {"update_daemon_category", R"({"appName":"a","category":"c","productive":1})", true},
        {"update_daemon_category", R"({"appName":"a","category":"c","productive":true})", false},
        {"get_monitor_snapshot", "{}", false},
        {"get_monitor_status", "{}", false},
        {"daemon_force_sync", "{}", false},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.cmd, c.args);
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args + " -> " + r.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text == fixed, !c.bridge_error);
    }
    EXPECT_EQ(t.call("is_daemon_running").text, "false");
}

TEST(MonitorCommands, StartStopShutdownLifecycle) {
    LogCapture log;
    const std::string target = "corvanta_app_lib::commands::monitor";
    auto logged = [&](const std::string& text) { return log.eventually_has(fw::log::Level::Info, target, text); };
    TestApp t(corvanta::command_dispatcher, shell_options());
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");
    EXPECT_EQ(t.call("shutdown_daemon").text, "\"shutdown sent\"");

    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_EQ(t.call("is_daemon_running").text, "false");
    EXPECT_TRUE(logged("\t[daemon] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes")) << "invalid UTF-8 line";
    // A second start releases the first child: its standard input closes and it ends by itself.
    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_TRUE(logged("[daemon] terminated: code=0 signal=none"));
    EXPECT_EQ(t.call("stop_daemon").text, "\"stopped\"");
    EXPECT_TRUE(logged("[daemon] terminated: code=none signal=9"));
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");

    // A child that already ended is stopped without signalling anyone.
    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_EQ(t.call("shutdown_daemon").text, "\"shutdown sent\"");
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");
}
