// File watching through the commands: lines, events with absolute paths, the watcher's
// lifetime up to stop_file_watching.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/file_system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;

namespace {

// Builds the command's arguments, for example {"paths":["/a","/b"]}; an empty list gives
// {"paths":[]}.
std::string paths_arg(std::vector<std::string> paths) { return fw::Json{{"paths", paths}}.dump(); }

// One `file-changed` payload. The timestamp is compared with time(nullptr) below, so it counts
// whole seconds.
struct Seen {
    std::string path, type;
    uint64_t timestamp;
};

// Gives each test its own folder and app. Members are destroyed in reverse order, so the app goes
// before the folder it may still be watching.
struct Watching : ::testing::Test {
    TempDir tmp;
    TestApp app{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
    // Runs before the members are destroyed, also when a test left early on a failed assertion.
    // Stopping a second time is harmless, so the answer is dropped.
    ~Watching() override { (void)app.call("stop_file_watching"); }

    // Builds the list afresh from the app's recorded events on each call, so clear_events() also
    // empties what this returns.
    std::vector<Seen> seen() {
        std::vector<Seen> out;
        for (auto& [e, p] : app.events()) {
            if (e != "file-changed") continue;
            auto j = fw::Json::parse(p);
            out.push_back({j["path"], j["event_type"], j["timestamp"]});
        }
        return out;
    }
    // Waits until an event for `path` of `type` has been seen.
    bool wait_for(const std::string& path, const std::string& type) {
        // Looks up to 500 times with 10 ms between, so it gives up after roughly five seconds and
        // returns as soon as the event is there.
        for (int i = 0; i < 500; ++i) {
            for (auto& s : seen())
                if (s.path == path && s.type == type) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(Watching, LinesForEmptyMissingExistingAndOddPaths) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app.call("start_file_watching", paths_arg({})).text, "true");
    fs::create_directory(tmp.path / "here");
    auto missing = (tmp.path / "missing").string(), here = (tmp.path / "here").string();
    // A missing path is skipped with a printed line and does not fail the call; the folder after
    // it is still watched.
    EXPECT_EQ(app.call("start_file_watching", paths_arg({missing, here})).text, "true");
    // A FIFO exists but is neither a regular file nor a directory, which gets it past the
    // missing-path check and into the refusal.
    ASSERT_EQ(::mkfifo((tmp.path / "fifo").c_str(), 0600), 0);
    auto fifo = (tmp.path / "fifo").string();
    // The FIFO comes first and its failure ends the call, so the third start prints no `Watching`
    // line for `here`.
    EXPECT_EQ(app.call("start_file_watching", paths_arg({fifo, here})).text,
              "Failed to watch path " + fifo + ": Input watch path is neither a file nor a directory.");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Cut at the first `File watching stopped`, so nothing from there on is compared. If that line
    // is absent, find gives npos and the whole text is kept.
    EXPECT_EQ(out.substr(0, out.find("[FileSystem] File watching stopped")),
              "[FileSystem] Starting file watching for 0 paths\n"
              "[FileSystem] Starting file watching for 2 paths\n"
              "[FileSystem] \u26a0\ufe0f  Path does not exist, skipping: " + missing + "\n"
              "[FileSystem] \u2705 Watching: " + here + "\n"
              "[FileSystem] Starting file watching for 2 paths\n");
    // Root is not held back by the mode bits, so the refusal can be seen only as an ordinary user.
    if (::geteuid() != 0) {
        auto closed = tmp.path / "closed";
        fs::create_directory(closed);
        ::chmod(closed.c_str(), 0);
        EXPECT_EQ(app.call("start_file_watching", paths_arg({closed.string()})).text,
                  "Failed to watch path " + closed.string() + ": Permission denied (os error 13) about [\"" +
                      closed.string() + "\"]");
        ::chmod(closed.c_str(), 0755);
    }
}

TEST_F(Watching, ChangesInANewSubfolderAndNothingAfterStop) {
    // A relative path is made absolute, not resolved.
    fs::create_directory(tmp.path / "w");
    // The working directory belongs to the whole process. It is put back before the assertion on
    // the answer, because a failed ASSERT returns at once and would leave later tests in a removed
    // folder.
    auto cwd = fs::current_path();
    fs::current_path(tmp.path);
    auto r = app.call("start_file_watching", paths_arg({"w/../w"}));
    fs::current_path(cwd);
    ASSERT_EQ(r.text, "true");
    // The `..` is still in the expected path: the command puts the working directory in front and
    // leaves the rest as given.
    const std::string base = tmp.path.string() + "/w/../w";
    const auto before = static_cast<uint64_t>(::time(nullptr));

    fs::create_directory(tmp.path / "w/sub");
    // Waits for the folder's own event before writing inside it, so the file is written after the
    // new folder has been noticed.
    ASSERT_TRUE(wait_for(base + "/sub", "created"));
    auto file = tmp.path / "w/sub/f.txt";
    std::ofstream(file) << "hello";
    ASSERT_TRUE(wait_for(base + "/sub/f.txt", "modified"));
    // Reading, opening and closing are no changes.
    app.clear_events();
    { std::ifstream in(file); std::string s; in >> s; }
    fs::remove(file);
    ASSERT_TRUE(wait_for(base + "/sub/f.txt", "deleted"));
    auto events = seen();
    // The deletion acts as an end marker. An event caused by the reading would have been recorded
    // alongside it, so a count of one shows the reading caused none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(events[0].timestamp, before);
    EXPECT_LE(events[0].timestamp, static_cast<uint64_t>(::time(nullptr)));
    // The payload keeps its keys in order.
    EXPECT_EQ(app.events().back().second, R"({"path":")" + base + R"(/sub/f.txt","event_type":"deleted","timestamp":)" +
                                              std::to_string(events[0].timestamp) + "}");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
    std::string out = ::testing::internal::GetCapturedStdout();
    // The full output is compared as soon as the call has answered, so both lines have to be
    // printed before it returns.
    EXPECT_EQ(out, "[FileSystem] Stopping file watching\n[FileSystem] File watching stopped\n");
    app.clear_events();
    std::ofstream(tmp.path / "w/after") << "x";
    // The absence of an event cannot be waited for, so a stray one gets 200 ms to turn up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen().empty());
    // Stop with nothing watched still answers.
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
}

TEST_F(Watching, AFileIsWatchedItselfAndEveryEventIsPrinted) {
    auto file = tmp.path / "single.txt";
    // The temporary stream closes at the end of the statement, so the file exists with its content
    // before watching starts.
    std::ofstream(file) << "a";
    ASSERT_EQ(app.call("start_file_watching", paths_arg({file.string()})).text, "true");
    ::testing::internal::CaptureStdout();
    // Appending changes the file in place. The stream closes here as well, which flushes the byte
    // before the wait begins.
    std::ofstream(file, std::ios::app) << "b";
    ASSERT_TRUE(wait_for(file.string(), "modified"));
    fs::remove(file);
    ASSERT_TRUE(wait_for(file.string(), "deleted"));
    // The watcher is stopped before the captured text is read, so the output is complete by then.
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Searched for instead of compared whole, so repeated or additional event lines do not matter.
    EXPECT_NE(out.find("[FileSystem] File event: modified - " + file.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[FileSystem] File event: deleted - " + file.string() + "\n"), std::string::npos) << out;
}

}  // namespace
