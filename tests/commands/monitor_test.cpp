// The activity-monitor commands.
#include <gtest/gtest.h>

#include "commands/monitor.h"
#include "framework/log.h"
#include "lib.h"
#include "support/log_capture.h"
#include "support/shell_options.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::LogCapture;
using corvanta::testing::shell_options;

// Checks the daemon commands at two levels. The first test sends arguments through the full
// command_dispatcher and tells a refusal while decoding from the commands' own fixed failure. The
// second builds its table over a fake monitor directory and takes one DaemonState through start,
// restart, stop and shutdown; the order matters, since each reply depends on the calls before it.
// What the child prints and how it ends is seen through captured log lines.
TEST(MonitorCommands, QueriesFailWithTheFixedTextAfterDecoding) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    const std::string fixed = "daemon IPC not yet supported on Windows";
    // bridge_error marks arguments refused while decoding, such as 1.5 for fromTs or 1 for
    // productive. The other cases decode, a null metricType included, and must reach the fixed
    // text.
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
    // The child's lines and its end arrive some time after the call returns, so the log is waited
    // for.
    auto logged = [&](const std::string& text) { return log.eventually_has(fw::log::Level::Info, target, text); };
    fw::CommandTable table;
    corvanta::commands::declare_monitor_with(table, {CORVANTA_FAKE_MONITOR_DIR});
    corvanta::testing::TestAppOptions o;
    o.setup = [](fw::App& a) { a.manage(std::make_shared<corvanta::commands::DaemonState>(), "DaemonState"); };
    TestApp t(std::move(table), std::move(o));
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");
    EXPECT_EQ(t.call("shutdown_daemon").text, "\"shutdown sent\"");

    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_EQ(t.call("is_daemon_running").text, "false");
    // Each \xEF\xBF\xBD is U+FFFD in UTF-8: undecodable bytes are replaced and the rest of the
    // line, its leading tab too, is kept.
    EXPECT_TRUE(logged("\t[daemon] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes")) << "invalid UTF-8 line";
    // A second start releases the first child: its standard input closes and it ends by itself.
    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_TRUE(logged("[daemon] terminated: code=0 signal=none"));
    EXPECT_EQ(t.call("stop_daemon").text, "\"stopped\"");
    // Signal 9 is SIGKILL, so there is no exit code; the restart above ended its child with code 0
    // instead.
    EXPECT_TRUE(logged("[daemon] terminated: code=none signal=9"));
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");

    // A child that already ended is stopped without signalling anyone.
    ASSERT_EQ(t.call("start_daemon").text, "\"started\"");
    EXPECT_EQ(t.call("shutdown_daemon").text, "\"shutdown sent\"");
    // Nothing waits between the two calls, so the child must no longer count as running once
    // shutdown_daemon has returned.
    EXPECT_EQ(t.call("stop_daemon").text, "\"not running\"");
}
