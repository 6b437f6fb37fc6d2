// The update commands.
#include <gtest/gtest.h>

#include "lib.h"
#include "support/shell_options.h"
#include "support/test_app.h"

using corvanta::testing::TestApp;
using corvanta::testing::shell_options;

// Check and install both answer with the same text and print it, and each leaves one update-error
// event. The status command still succeeds in giving JSON with no update on offer. A second app,
// built without a version, shows the fallback.
TEST(UpdateCommands, ReportNotEnabledAndTheVersion) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    ::testing::internal::CaptureStdout();
    auto r = t.call("check_for_updates");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Updater feature not enabled");
    // The search begins with a newline, so the message must stand on its own line after earlier
    // output.
    EXPECT_NE(out.find("\nUpdater feature not enabled\n"), std::string::npos) << out;
    ::testing::internal::CaptureStdout();
    r = t.call("install_update");
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.text, "Updater feature not enabled");
    EXPECT_EQ(out, "Installing update...\nUpdater feature not enabled\n");
    int errors = 0;
    // Events pile up over both calls, hence two. The payload is JSON text, so its quotes count.
    for (auto& [e, p] : t.events())
        if (e == "update-error") {
            ++errors;
            EXPECT_EQ(p, "\"Updater feature not enabled\"");
        }
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(t.call("get_update_status").text,
              R"({"available":false,"current_version":"1.4.0","latest_version":null,"info":null})");
    auto o = shell_options();
    // A missing version is reported as "unknown", not null.
    o.version.reset();
    TestApp nov(corvanta::command_dispatcher, o);
    EXPECT_EQ(nov.call("get_update_status").text,
              R"({"available":false,"current_version":"unknown","latest_version":null,"info":null})");
}

