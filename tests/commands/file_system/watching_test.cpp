// File watching through the commands: lines, events with absolute paths, the watcher's
// lifetime up to stop_file_watching.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/file_system.h"
#include "platform/watch/watcher.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/without_access_override.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;

namespace {

// Gives the command its argument as JSON text, one object whose "paths" holds the list. An empty
// list is valid input too, as the first test shows.
std::string paths_arg(std::vector<std::string> paths) { return fw::Json{{"paths", paths}}.dump(); }

// Creates an empty file when none is there and writes no content, so a watcher has a creation to
// report but no written data. A failed assertion here leaves this helper, not the test that called
// it.
void touch(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
}

// One write, so one change.
void append(const fs::path& p) {
    // Without O_CREAT the file must already exist, so a mistyped path fails the assertion below
    // instead of adding a creation to the events.
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

// One "file-changed" payload, decoded. The timestamp is in whole seconds, comparable with what
// time() gives.
struct Seen {
    std::string path, type;
    uint64_t timestamp;
};

// Member order matters: app is declared after tmp, so it is destroyed first, while the folder it
// watched still exists.
struct Watching : ::testing::Test {
    TempDir tmp;
    TestApp app{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
    // Runs before the members are destroyed, also when a failed ASSERT left the test early. Tests
    // that already stopped the watcher lose nothing, since stopping twice still answers.
    ~Watching() override { (void)app.call("stop_file_watching"); }

    // Decodes anew, on each call, the events the app has recorded since the last clear_events, in
    // the order they were recorded. The result is a copy and does not grow when later events
    // arrive.
    std::vector<Seen> seen() {
        std::vector<Seen> out;
        for (auto& [e, p] : app.events()) {
            if (e != "file-changed") continue;
            auto j = fw::Json::parse(p);
            out.push_back({j["path"], j["event_type"], j["timestamp"]});
        }
        return out;
    }
    // The event types seen for `path`, in order, a repeat of the one before left out.
    std::vector<std::string> types_for(const std::string& path) {
        // The comparison is with the last type kept, not with all of them: modified, modified,
        // created, modified becomes modified, created, modified. One save may be reported as
        // several modifications, and how many is not what the callers test.
        std::vector<std::string> out;
        for (auto& s : seen())
            if (s.path == path && (out.empty() || out.back() != s.type)) out.push_back(s.type);
        return out;
    }
    // Waits until an event for `path` of `type` has been seen.
    bool wait_for(const std::string& path, const std::string& type) {
        // Up to 500 rounds with a 10 ms pause make about five seconds before giving up. An event
        // recorded before the call also counts, so a test clears the events first when an older
        // one of the same path and type could match.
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
    // The missing path comes first and is skipped with a line of its own; the call still succeeds
    // and goes on to the existing folder.
    EXPECT_EQ(app.call("start_file_watching", paths_arg({missing, here})).text, "true");
    ASSERT_EQ(::mkfifo((tmp.path / "fifo").c_str(), 0600), 0);
    auto fifo = (tmp.path / "fifo").string();
    // Unlike a missing path, a fifo fails the whole call. It is named before the valid folder, and
    // the expected output has no "Watching" line for this third call, so the folder after it was
    // not reached.
    EXPECT_EQ(app.call("start_file_watching", paths_arg({fifo, here})).text,
              "Failed to watch path " + fifo + ": Input watch path is neither a file nor a directory.");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Cuts the text at a closing line if one was printed. Without one, find gives npos and substr
    // keeps everything, so the comparison holds in both cases.
    EXPECT_EQ(out.substr(0, out.find("[FileSystem] File watching stopped")),
              "[FileSystem] Starting file watching for 0 paths\n"
              "[FileSystem] Starting file watching for 2 paths\n"
              "[FileSystem] \u26a0\ufe0f  Path does not exist, skipping: " + missing + "\n"
              "[FileSystem] \u2705 Watching: " + here + "\n"
              "[FileSystem] Starting file watching for 2 paths\n");
}

// A folder the caller may not read cannot be watched, nor a file through a folder it may search
// but not read.
TEST_F(Watching, WhatTheCallerMayNotReadIsRefused) {
    auto closed = tmp.path / "closed";
    fs::create_directory(closed);
    auto blind = tmp.path / "blind";
    fs::create_directory(blind);
    touch(blind / "f");
    const std::string f = (blind / "f").string();
    // The folder whose mode changes and the path to be watched are separate fields because they
    // differ in the second row: there the parent is closed, while the file in it is what gets
    // watched.
    struct Row {
        fs::path chmod;
        mode_t mode;
        std::string path, answer;
    };
    // Mode 0 denies the owner everything. Mode 0311 leaves the owner write and search but not
    // read, so the file in the folder can be reached by name while the folder itself cannot be
    // opened for reading. The two cases answer with different messages.
    const Row rows[] = {
        {closed, 0, closed.string(),
         "Failed to watch path " + closed.string() + ": Permission denied (os error 13) about [\"" + closed.string() +
             "\"]"},
        {blind, 0311, f,
         "Failed to watch path " + f +
             ": You attempted to watch a single file, but parent directory could not be opened. about [\"" + f + "\"]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        ASSERT_EQ(::chmod(row.chmod.c_str(), row.mode), 0);
        {
            // Permission checks do not hold back a privileged user, so the refusals can be tested
            // only with that override dropped. The app below is declared after this guard and is
            // therefore destroyed before it.
            corvanta::testing::WithoutAccessOverride unprivileged;
            ASSERT_TRUE(unprivileged.ok());
            TestApp as_user{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
            EXPECT_EQ(as_user.call("start_file_watching", paths_arg({row.path})).text, row.answer);
            (void)as_user.call("stop_file_watching");
        }
        ::chmod(row.chmod.c_str(), 0755);
    }
}

TEST_F(Watching, ChangesInANewSubfolderAndNothingAfterStop) {
    // A relative path is made absolute, not resolved.
    fs::create_directory(tmp.path / "w");
    auto cwd = fs::current_path();
    // The working directory is changed just for the start call, because that is when the relative
    // path is made absolute. It is restored before the result is asserted, so a failure does not
    // leave the process in the temporary folder.
    fs::current_path(tmp.path);
    auto r = app.call("start_file_watching", paths_arg({"w/../w"}));
    fs::current_path(cwd);
    ASSERT_EQ(r.text, "true");
    // The ".." part stays in the reported paths: the new folder arrives as base + "/sub", not
    // under the shorter path that names the same place.
    const std::string base = tmp.path.string() + "/w/../w";
    // Taken before the first change and rounded down to a second, this is a lower bound for the
    // timestamp checked further on; a second reading of the clock gives the upper bound.
    const auto before = static_cast<uint64_t>(::time(nullptr));

    fs::create_directory(tmp.path / "w/sub");
    // The file is written only after the new folder has been reported, so the next wait tests
    // watching inside a folder that did not exist when watching started.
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
    // Exactly one event since the clear: the deletion. Had the read above been reported as a
    // change, the count would be higher.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(events[0].timestamp, before);
    EXPECT_LE(events[0].timestamp, static_cast<uint64_t>(::time(nullptr)));
    // The payload keeps its keys in order.
    EXPECT_EQ(app.events().back().second, R"({"path":")" + base + R"(/sub/f.txt","event_type":"deleted","timestamp":)" +
                                              std::to_string(events[0].timestamp) + "}");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
    std::string out = ::testing::internal::GetCapturedStdout();
    // The whole text is compared, so an event line printed during the stop would fail the test.
    // The deletion was already waited for, and no change is left to hand over.
    EXPECT_EQ(out, "[FileSystem] Stopping file watching\n[FileSystem] File watching stopped\n");
    app.clear_events();
    std::ofstream(tmp.path / "w/after") << "x";
    // Absence cannot be waited for, so the test gives a late event 200 ms to turn up before it
    // checks that there is none.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen().empty());
    // Stop with nothing watched still answers.
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
}

TEST_F(Watching, AFileIsWatchedItselfAndEveryEventIsPrinted) {
    auto file = tmp.path / "single.txt";
    std::ofstream(file) << "a";
    // The file exists before watching starts and the capture begins after it, so neither its
    // creation nor the starting lines are part of what is tested.
    ASSERT_EQ(app.call("start_file_watching", paths_arg({file.string()})).text, "true");
    ::testing::internal::CaptureStdout();
    std::ofstream(file, std::ios::app) << "b";
    // Waiting here keeps the two changes apart: the file is removed only once its modification has
    // been reported.
    ASSERT_TRUE(wait_for(file.string(), "modified"));
    fs::remove(file);
    ASSERT_TRUE(wait_for(file.string(), "deleted"));
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
    // Read after the stop has answered, when the event lines have been printed. The searches below
    // look for single lines, since one append may be reported more than once.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[FileSystem] File event: modified - " + file.string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[FileSystem] File event: deleted - " + file.string() + "\n"), std::string::npos) << out;
}

// A link to a file reports what happens to the file it points to, under its own path, besides
// what happens to the link itself.
TEST_F(Watching, ALinkToAFileReportsItsTargetUnderItsOwnPath) {
    fs::create_directories(tmp.path / "real");
    fs::create_directories(tmp.path / "links");
    auto target = tmp.path / "real" / "data.txt", link = tmp.path / "links" / "data.txt";
    std::ofstream(target) << "a";
    fs::create_symlink(target, link);
    // Both names are watched at once, so the single append below has to arrive twice, once under
    // each path.
    ASSERT_EQ(app.call("start_file_watching", paths_arg({link.string(), target.string()})).text, "true");
    std::ofstream(target, std::ios::app) << "b";
    EXPECT_TRUE(wait_for(link.string(), "modified"));
    EXPECT_TRUE(wait_for(target.string(), "modified"));
    // This removes the link and leaves the target in place, so the deletion can only be about the
    // link itself.
    fs::remove(link);
    EXPECT_TRUE(wait_for(link.string(), "deleted"));
}

// A change is reported once for each path it is watched by, however often and in however many
// roles that path was named; a folder watched only for a file says nothing of itself.
TEST_F(Watching, EachChangeOnceForEachPathItIsWatchedBy) {
    // One case: what is watched, what is changed, and the exact paths reported for it. The name
    // serves the trace printed when a check fails.
    struct Row {
        const char* name;
        std::vector<std::string> watch;
        std::function<void()> change;
        std::vector<std::string> paths;  // every event after the change, in order, all "modified"
    };
    const fs::path dir = tmp.path / "dir", real = tmp.path / "real", link = tmp.path / "link", d = tmp.path / "d";
    fs::create_directories(dir);
    fs::create_directories(real);
    fs::create_directories(d);
    // The files exist before any row starts watching, so their creation is not among the events
    // and "modified" is the one type expected.
    touch(dir / "f");
    touch(real / "data.txt");
    touch(d / "f");
    fs::create_symlink(real / "data.txt", link);
    const Row rows[] = {
        {"a file watched alone and in its watched folder", {dir.string(), (dir / "f").string()},
         [&] { append(dir / "f"); }, {(dir / "f").string()}},
        {"a link named twice, its target's folder watched", {real.string(), link.string(), link.string()},
         [&] { append(real / "data.txt"); }, {(real / "data.txt").string(), link.string()}},
        {"a file watched alone, its folder changed", {(d / "f").string()},
         [&] {
             ::chmod(d.c_str(), 0700);
             // The chmod above changes the folder itself, which is watched merely to follow this
             // file. The row expects a single path, the file's, so an event for the folder would
             // fail it.
             append(d / "f");
         },
         {(d / "f").string()}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(app.call("start_file_watching", paths_arg(row.watch)).text, "true");
        // The rows share one app and its event list, so what an earlier row reported must go
        // before this row's change is made.
        app.clear_events();
        row.change();
        EXPECT_EQ(app.call("stop_file_watching").text, "true");  // hands over every change made
        std::vector<std::string> paths;
        for (auto& s : seen()) {
            paths.push_back(s.path);
            EXPECT_EQ(s.type, "modified") << s.path;
        }
        // Repeats are kept here, unlike in types_for, so a change reported twice under one path
        // makes the list too long. Order counts as well: in the second row the target's own path
        // comes before the link's.
        EXPECT_EQ(paths, row.paths);
    }
}

// Editors save by writing a new file and renaming it over the old one, or by renaming the old one
// away and writing a new one: either way the path is reported, and stays watched.
TEST_F(Watching, EditorSavesAreReportedAndTheFileStaysWatched) {
    // The new text is complete under the ".swp" name before the rename puts it in place of the old
    // file, so the watched path is at no moment missing and a single "modified" is expected.
    auto rename_over = [](const fs::path& f) {
        std::ofstream(f.string() + ".swp") << "new";
        fs::rename(f.string() + ".swp", f);
    };
    // Here the watched path is gone for a moment. Moving the old file away is reported as
    // "modified", then the new file gives "created" and its text "modified", the three types
    // expected below.
    auto move_away = [](const fs::path& f) {
        fs::rename(f, f.string() + "~");
        std::ofstream(f) << "new";
    };
    struct Row {
        const char* name;
        bool watch_folder;
        std::function<void(const fs::path&)> save;
        std::vector<std::string> types;
    };
    const Row rows[] = {
        {"file, new renamed over", false, rename_over, {"modified"}},
        {"folder, new renamed over", true, rename_over, {"modified"}},
        {"file, old renamed away", false, move_away, {"modified", "created", "modified"}},
        {"folder, old renamed away", true, move_away, {"modified", "created", "modified"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // &row - rows is the row's index, so the folders are file0, folder1, file2 and folder3,
        // and no row finds files left by another.
        auto dir = tmp.path / (std::string(row.watch_folder ? "folder" : "file") + std::to_string(&row - rows));
        fs::create_directory(dir);
        auto file = dir / "notes.txt";
        std::ofstream(file) << "old";
        app.clear_events();
        ASSERT_EQ(app.call("start_file_watching", paths_arg({(row.watch_folder ? dir : file).string()})).text, "true");
        row.save(file);
        // Waits for the number of distinct steps, not for one type: after a move away, waiting for
        // "modified" would already be met by the first of the three. After about five seconds it
        // gives up, and the comparison below shows what is missing.
        for (int i = 0; i < 500 && types_for(file.string()).size() < row.types.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(types_for(file.string()), row.types);
        if (!row.watch_folder) {
            // Checked for a watched file only, since a watched folder may also report the ".swp"
            // and "~" names next to it.
            for (auto& s : seen()) EXPECT_EQ(s.path, file.string()) << "the editor's other files are not watched";
        }
        // After the save, the path names a different file from the one watching began with. The
        // write and removal that follow are reported only if the watch went over to the new one.
        app.clear_events();
        std::ofstream(file, std::ios::app) << " and more";
        EXPECT_TRUE(wait_for(file.string(), "modified"));
        fs::remove(file);
        EXPECT_TRUE(wait_for(file.string(), "deleted"));
        EXPECT_EQ(app.call("stop_file_watching").text, "true");
    }
}

// A subfolder moved away stops being watched; a sibling whose name starts with its name does not;
// a file in it watched alone stays watched, under the path it was watched by.
TEST_F(Watching, AFolderMovedAwayLeavesItsSiblingsWatched) {
    const fs::path w = tmp.path / "w";
    struct Row {
        const char* name;
        fs::path to;
        bool moved_is_watched;
    };
    // "away" lies beside the watched folder and "moved" inside it, so the same rename takes the
    // subfolder out of watching in the first row and keeps it in the second.
    const Row rows[] = {{"out of the watched folder", tmp.path / "away", false}, {"within it", w / "moved", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(w / "b");
        // "bc" begins with the name of the folder that moves. Comparing paths as bare text,
        // without the separator, would drop this sibling along with "b".
        fs::create_directories(w / "bc");
        fs::create_directories(w / "b" / "c");
        const std::string alone = (w / "b" / "alone.txt").string();
        touch(alone);
        ASSERT_EQ(app.call("start_file_watching", paths_arg({w.string(), alone})).text, "true");
        fs::rename(w / "b", row.to);
        // The move shows as "modified" under the old path. Waiting for it ensures that the changes
        // below are made after the watcher has noticed the rename.
        ASSERT_TRUE(wait_for((w / "b").string(), "modified"));
        app.clear_events();
        touch(row.to / "c" / "in_moved");
        touch(w / "bc" / "in_sibling");
        EXPECT_TRUE(wait_for((w / "bc" / "in_sibling").string(), "created"));
        if (row.moved_is_watched) {
            EXPECT_TRUE(wait_for((row.to / "c" / "in_moved").string(), "created"));
        }
        // The file is changed at its new place, yet the event is expected under the old path, the
        // one it was watched by.
        append(row.to / "alone.txt");
        EXPECT_TRUE(wait_for(alone, "modified"));
        EXPECT_EQ(app.call("stop_file_watching").text, "true");
        // An absence is checked after the stop, which hands over pending changes. Checked earlier,
        // it could pass just because the event had not arrived yet.
        if (!row.moved_is_watched) {
            for (auto& s : seen()) EXPECT_EQ(s.path.find("in_moved"), std::string::npos) << s.path;
        }
        // Removed after the stop, so this cleanup is not reported, and the next row builds its
        // folders afresh. In the second row the target lies inside w and is already gone;
        // remove_all accepts that.
        fs::remove_all(w);
        fs::remove_all(row.to);
    }
}

// Stopping hands over every change already made (the last of them often after the stopping
// line): all are out before the stop answers, the closing line after them, nothing after it.
TEST_F(Watching, ChangesMadeBeforeStopAreDeliveredBeforeItAnswers) {
    fs::create_directory(tmp.path / "w");
    ASSERT_EQ(app.call("start_file_watching", paths_arg({(tmp.path / "w").string()})).text, "true");
    constexpr int kFiles = 300;
    ::testing::internal::CaptureStdout();
    // Nothing waits between the last file and the stop, so some changes may still be pending when
    // the stop begins.
    for (int i = 0; i < kFiles; ++i) touch(tmp.path / "w" / std::to_string(i));
    EXPECT_EQ(app.call("stop_file_watching").text, "true");
    std::string out = ::testing::internal::GetCapturedStdout();
    auto events = seen();
    // touch writes no content, so each file gives exactly one event. The loop below also requires
    // them in the order the files were made.
    ASSERT_EQ(events.size(), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(events[i].path, (tmp.path / "w" / std::to_string(i)).string());
        EXPECT_EQ(events[i].type, "created");
    }
    const std::string stopping = "[FileSystem] Stopping file watching\n";
    const size_t at = out.find(stopping);
    ASSERT_NE(at, std::string::npos);
    // Where this line falls among the event lines depends on timing. With it taken out, the end of
    // the output is fixed and can be compared exactly.
    out.erase(at, stopping.size());
    const std::string last = "[FileSystem] File event: created - " + (tmp.path / "w" / std::to_string(kFiles - 1)).string() +
                             "\n[FileSystem] File watching stopped\n";
    // Compares just the tail. The min keeps the subtraction from wrapping below zero: output
    // shorter than the expected tail is compared whole and fails as a mismatch, where a wrapped
    // position would make substr throw.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), last.size())), last);
    touch(tmp.path / "w" / "after");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen().size(), static_cast<size_t>(kFiles));
}

}  // namespace
