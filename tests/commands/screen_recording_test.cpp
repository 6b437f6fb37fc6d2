/*
 * Checks that a recording chunk sent as a JSON byte array ends up in a file named after its source
 * and the local time, and that the screen source and watcher commands give fixed answers. The
 * fixture pins the time zone, the clock and HOME before it builds the app, which makes file names
 * predictable to the second. Calls pass through the app as JSON text, and the tests then read the
 * disk, the log and the events. One test does without the fixture and gives its app no
 * environment, to reach the fallback folder under the current directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/clock.h"
#include "commands/screen_recording.h"
#include "support/console_capture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kTarget = "corvanta_app_lib::commands::screen_recording";

// The fields are read as UTC whatever TZ says, so only the code under test applies a zone.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A file that cannot be opened also gives an empty string, so a test expecting an empty file must
// check separately that it exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only the name is escaped. data and manual go in as raw JSON, so a test can send a wrong type or
// drop the last field; manual therefore brings its own leading comma.
std::string chunk_args(const std::string& name, const std::string& data = "[1,2,3]",
                       const std::string& manual = R"(,"isManualStop":false)") {
    return R"({"sourceId":"s1","sourceName":)" + fw::dump(fw::Json(name)) + R"(,"data":)" + data + manual + "}";
}

// UTC, a fixed clock and a private HOME whose Videos folder receives the chunks.
class Recording : public ::testing::Test {
protected:
    // Runs before each fixture test, so a zone set by one test does not reach the next.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        set_time(at(2025, 3, 15, 14, 30, 5));
        fw::CommandTable t;
        commands::declare_screen_recording(t);
        testing::TestAppOptions o;
        auto home = home_.path;
        o.env = testing::env_of({{"HOME", home.string()}});
        app_ = std::make_unique<testing::TestApp>(std::move(t), std::move(o));
    }
    // The clock is global, so the fixed time is taken out again before tests outside the fixture
    // run.
    void TearDown() override { commands::clock::set(nullptr); }
    void set_time(sys_seconds t) {
        // t is captured by value because the function is kept and called after set_time has
        // returned.
        commands::clock::set([t] { return system_clock::time_point(t); });
    }
    fs::path folder() const { return home_.path / "Videos" / "corvanta"; }

    // Declared before app_ and so destroyed after it: the folder is still there while the app
    // shuts down.
    testing::TempDir home_;
    std::unique_ptr<testing::TestApp> app_;
};

// Each separator, space, control or reserved character becomes one underscore, while dots and
// accented letters stay. In the fourth name the eight characters after x give eight underscores,
// and the one before the date makes nine. With slashes and backslashes gone, the leading dots
// cannot lead out of the folder.
TEST_F(Recording, ChunkNamesStayInTheFolder) {
    struct Case {
        std::string source, file;
    } cases[] = {
        {"Entire Screen", "recording_Entire_Screen_20250315_143005.webm"},
        {"", "recording__20250315_143005.webm"},
        {"a/b:c", "recording_a_b_c_20250315_143005.webm"},
        {"..\\x*?\"<>|\t\n", "recording_.._x_________20250315_143005.webm"},
        {"Écran ü", "recording_Écran_ü_20250315_143005.webm"},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs;
        auto r = app_->call("save_recording_chunk", chunk_args(c.source));
        ASSERT_TRUE(r.ok) << c.source << ": " << r.text;
        EXPECT_EQ(r.text, "null");
        auto file = folder() / c.file;
        EXPECT_EQ(slurp(file), std::string("\x01\x02\x03", 3)) << c.source;
        EXPECT_TRUE(logs.has(fw::log::Level::Info, kTarget, "Saved recording chunk to " + file.string())) << c.source;
    }
    // Five names must give five files, so none replaced another.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 5);
}

TEST_F(Recording, LocalTimeFormatting) {
    ::setenv("TZ", "XYZ-5:30", 1);  // a fixed offset needs no zone data
    ::tzset();
    // In a TZ string a minus sign means ahead of UTC, so 22:35:03 on 6 March plus 5:30 is 04:05:03
    // on 7 March, and the date moves too.
    EXPECT_EQ(commands::screen_recording_detail::chunk_file_name("s", at(2025, 3, 6, 22, 35, 3).time_since_epoch().count()),
              "recording_s_20250307_040503.webm");
    ::setenv("TZ", "Nowhere/Missing", 1);  // unknown zone: UTC
    ::tzset();
    EXPECT_EQ(commands::screen_recording_detail::chunk_file_name("s", at(2025, 3, 7, 9, 5, 3).time_since_epoch().count()),
              "recording_s_20250307_090503.webm");
    // One second before the epoch, still in UTC from the unknown zone.
    EXPECT_EQ(commands::screen_recording_detail::chunk_file_name("s", -1), "recording_s_19691231_235959.webm");
}

TEST_F(Recording, SameSecondReplacesAndEmptyDataWritesAnEmptyFile) {
    ASSERT_TRUE(app_->call("save_recording_chunk", chunk_args("S", "[1,2,3,4,5,6]")).ok);
    ASSERT_TRUE(app_->call("save_recording_chunk", chunk_args("S", "[9]", R"(,"isManualStop":true)")).ok);
    // The clock stands still, so all three calls name the same file. One byte after six shows that
    // the old content is cut off, not just overwritten at the front.
    EXPECT_EQ(slurp(folder() / "recording_S_20250315_143005.webm"), "\x09");
    ASSERT_TRUE(app_->call("save_recording_chunk", chunk_args("S", "[]")).ok);
    EXPECT_TRUE(fs::exists(folder() / "recording_S_20250315_143005.webm"));
    EXPECT_EQ(fs::file_size(folder() / "recording_S_20250315_143005.webm"), 0u);
}

TEST_F(Recording, BridgeRefusesBeforeWriting) {
    // In turn: isManualStop left out, a number too large for a byte, and a string in place of the
    // array.
    for (const auto& args : {chunk_args("S", "[1]", ""), chunk_args("S", "[256]"), chunk_args("S", "\"AQID\"")}) {
        auto r = app_->call("save_recording_chunk", args);
        EXPECT_FALSE(r.ok) << args;
    }
    // Not even the folder is made, so the arguments are refused before any work on disk.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Recording, FolderErrorsAreTheSystemsText) {
    fs::create_directories(home_.path / "Videos");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(folder()) << "not a folder";
    auto r = app_->call("save_recording_chunk", chunk_args("S"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "File exists (os error 17)");

    // The plain file has to go first, or the folders below could not be created at its path.
    fs::remove(folder());
    fs::create_directories(folder() / "recording_S_20250315_143005.webm");  // a folder where the file goes
    r = app_->call("save_recording_chunk", chunk_args("S"));
    EXPECT_EQ(r.text, "Is a directory (os error 21)");
}

TEST(RecordingFolder, CurrentDirectoryWhenThePathsAreUnknown) {
    testing::TempDir cwd;
    auto old = fs::current_path();
    // The fallback path is relative, so the test moves into a temporary folder to keep the chunk
    // out of the real working directory.
    fs::current_path(cwd.path);
    fw::CommandTable t;
    commands::declare_screen_recording(t);
    testing::TestAppOptions o;
    // Answers no to each variable, HOME included, which is why the app reports an error for its
    // paths.
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    {
        testing::TestApp app(std::move(t), std::move(o));
        ASSERT_FALSE(app.app().paths_error().empty());
        testing::LogCapture logs;
        auto r = app.call("save_recording_chunk", chunk_args("S"));
        EXPECT_TRUE(r.ok) << r.text;
        int found = 0;
        // The clock is not pinned here, so the file name is taken from the folder instead of being
        // written out.
        for (auto& e : fs::directory_iterator(cwd.path / "corvanta")) {
            ++found;
            EXPECT_TRUE(logs.has(fw::log::Level::Info, kTarget,
                                 "Saved recording chunk to ./corvanta/" + e.path().filename().string()));
        }
        // Without this count an empty folder would pass, as the loop would check nothing.
        EXPECT_EQ(found, 1);
    }
    // The working directory belongs to the whole process and is put back before the temporary
    // folder goes out of scope.
    fs::current_path(old);
}

TEST_F(Recording, FixedSourcesAndAnnouncingWatchers) {
    auto r = app_->call("get_screen_sources");
    EXPECT_EQ(r.text, R"([{"id":"screen0","name":"Primary Display"}])");

    struct Case {
        const char *command, *log, *message;
    } cases[] = {
        {"start_idle_watcher", "Starting idle watcher", "Idle watcher started"},
        {"stop_idle_watcher", "Stopping idle watcher", "Idle watcher stopped"},
        {"start_chokidar_watcher", "Starting chokidar watcher", "Chokidar watcher started"},
        {"stop_chokidar_watcher", "Stopping chokidar watcher", "Chokidar watcher stopped"},
    };
    for (const auto& c : cases) {
        // The app collects events across calls, so those of the previous command are dropped
        // first.
        app_->clear_events();
        testing::LogCapture logs;
        testing::Console console;
        for (int i = 0; i < 2; ++i) {  // nothing is remembered: a second call repeats the first
            auto w = app_->call(c.command);
            EXPECT_TRUE(w.ok);
            EXPECT_EQ(w.text, "null");
        }
        std::string printed = console.take();
        std::string payload = std::string(R"({"message":")") + c.message + "\"}";
        using Events = std::vector<std::pair<std::string, std::string>>;
        // The chokidar commands announce themselves under "idle-state" too; only the message tells
        // the watchers apart.
        EXPECT_EQ(app_->events(), (Events{{"idle-state", payload}, {"idle-state", payload}})) << c.command;
        EXPECT_EQ(logs.count(c.log), 2u) << c.command;
        // The message travels in the event alone and must not show up on the console.
        EXPECT_EQ(printed.find(c.message), std::string::npos);
    }
}

}  // namespace
}  // namespace corvanta
