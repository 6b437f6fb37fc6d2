// The folder picker over the fake platform.
#include <gtest/gtest.h>

#include <string>

#include "commands/file_system.h"
#include "support/files_fixture.h"
#include "support/test_app.h"

using corvanta::testing::FakePlatform;
using corvanta::testing::Files;

namespace {

// Queues an answer on the fake platform, calls select_directory and compares the reply and the
// console lines for a chosen, a cancelled and a dropped dialog.
TEST_F(Files, PickerChosenCancelledAndDropped) {
    using Kind = FakePlatform::PickAnswer::Kind;
    struct Row {
        FakePlatform::PickAnswer answer;
        std::string reply;
        std::string lines;
    };
    const std::string open = "[FileSystem] Opening directory selection dialog\n";
    // The stray 0xFF byte is not valid UTF-8 and comes back as U+FFFD in both reply and console. A
    // dropped dialog gives an error text and no second line.
    const Row rows[] = {
        {{Kind::Choose, "/home/u/Proj\xFF"}, "{\"canceled\":false,\"file_path\":\"/home/u/Proj\uFFFD\",\"error\":null}",
         open + "[FileSystem] \u2705 Directory selected: /home/u/Proj\uFFFD\n"},
        {{Kind::Cancel, ""}, R"({"canceled":true,"file_path":"","error":null})",
         open + "[FileSystem] Directory selection canceled\n"},
        {{Kind::Drop, ""}, "Dialog operation failed", open},
    };
    for (const auto& row : rows) {
        {
            // The platform's mutex guards the queue, and its block ends before the call so the
            // lock is not held while the command runs.
            std::lock_guard<std::mutex> l(app.platform().m);
            app.platform().picks.push_back(row.answer);
        }
        corvanta::testing::CallResult r;
        auto out = out_of([&] { r = app.call("select_directory", "{}", "main", 10); });
        EXPECT_EQ(r.text, row.reply);
        EXPECT_EQ(out, row.lines);
    }
    // One dialog per row, so no case asked twice or skipped asking.
    EXPECT_EQ(app.platform().picks_asked, 3);
    // The dialog says what it is for, not the program's file name.
    EXPECT_EQ(app.platform().pick_titles, std::vector<std::string>(3, "Choose a folder"));
}

}  // namespace
