// Start-up: the context thread, the setup hook's registrations, the facilities and the log; the command table.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "framework/log.h"
#include "lib.h"
#include "support/env_override.h"
#include "support/nested_json.h"
#include "support/shell_options.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;
using corvanta::testing::shell_options;

namespace {

// The returned lookup holds its own copy of the map, so it stays valid after the argument is gone.
// A name that is not in the map gives nullopt and never falls back to the real environment, which
// keeps the machine's own HOME out of the tests.
fw::EnvFn env_of(std::map<std::string, std::string> m) {
    return [m](const char* n) -> std::optional<std::string> {
        auto it = m.find(n);
        if (it == m.end()) return std::nullopt;
        return it->second;
    };
}

// A home folder of its own for one app: options() passes its path as HOME and no other variable.
// The tests declare it before the TestApp, so that the folder outlives the app that uses it.
struct HomeDir {
    TestAppOptions options() const {
        TestAppOptions o;
        o.facilities = corvanta::start_facilities();
        o.setup = corvanta::app_setup;
        o.env = env_of({{"HOME", path.string()}});
        return o;
    }
    // Where the app keeps its files under that HOME. This only builds the path; a test that needs
    // a file there before start-up creates the folder first.
    std::filesystem::path config() const { return path / ".local/share/com.corvanta.assistant"; }
    corvanta::testing::TempDir tmp;
    // Members are initialised in the order they are declared, so tmp has to stay above path.
    std::filesystem::path path = tmp.path;
};

}  // namespace

// The vectors are compared element by element, so moving a facility fails here just as adding or
// removing one does.
TEST(Startup, FacilitiesInTableOrder) {
    std::vector<std::string> names;
    for (const auto& f : corvanta::start_facilities()) names.push_back(f.name);
    const std::vector<std::string> want = {"opener", "fs", "dialog", "clipboard-manager", "global-shortcut",
                                           "notification", "process", "os", "http", "deep-link", "shell",
                                           "store", "log"};
    EXPECT_EQ(names, want);
}

// The builder measures the stack from inside, on the thread that runs it. The wanted size is 8 *
// 1024 * 1024 = 8388608 bytes. Reading stack afterwards is sound because the call returns the
// context the builder made, so the builder has finished by then.
TEST(Startup, ContextThreadHasAnEightMebibyteStack) {
    size_t stack = 0;
    auto ctx = corvanta::create_context_on_thread([&] {
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &stack);
        // pthread_getattr_np fills the attribute object with memory of its own, which has to be
        // given back.
        pthread_attr_destroy(&a);
        fw::Context c;
        c.identifier = "built";
        return c;
    });
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(ctx.identifier, "built");
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
// child must exit with code 101 and its stderr must match the text.
TEST(StartupDeathTest, FailingContextBuildExits101) {
    EXPECT_EXIT(corvanta::create_context_on_thread([]() -> fw::Context { throw std::runtime_error("broken"); }),
                ::testing::ExitedWithCode(101), "application context panicked");
}

// The options are filled by hand because HomeDir would supply HOME. The app is constructed inside
// the statement, since set-up runs during construction and that is where the process ends.
TEST(StartupDeathTest, NoApplicationDataFolderIsFatal) {
    TestAppOptions o;
    o.facilities = corvanta::start_facilities();
    o.setup = corvanta::app_setup;
    o.env = env_of({});
    EXPECT_EXIT({ TestApp t(corvanta::command_dispatcher, o); }, ::testing::ExitedWithCode(101),
                "Failed to get app config dir");
}

TEST(Setup, RegistersStateAndLeavesSettingsUntouched) {
    HomeDir home;
    std::filesystem::create_directories(home.config());
    {
        // The stream is a temporary, so the file is flushed and closed before the app starts.
        std::ofstream(home.config() / "settings.json") << "{garbage";
    }
    TestApp t(corvanta::command_dispatcher, home.options());
    auto names = t.app().states().registered();
    std::vector<std::string> want = {"MeetingState",     "ChunkAnswers",   "ShortcutState",
                                     "GlobalShortcuts",  "ClipboardState", "TranscriptionState",
                                     "RecorderState",    "VadState",       "SystemAudioState",
                                     "DaemonState"};
    // The last only when the output stream starts (a sound server may be absent here).
    if (names.size() == want.size() + 1) want.push_back("AudioFeedbackService");
    // Order counts here as well as the names.
    EXPECT_EQ(names, want);
    std::ifstream in(home.config() / "settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{garbage");
    // The store is there even though its file is not valid JSON.
    EXPECT_NE(t.app().stores().find(home.config() / "settings.json"), nullptr);

    // Right after start-up every subsystem is idle.
    EXPECT_EQ(t.call("vad_native_status").text,
              R"({"is_running":false,"is_speech":false,"current_probability":0.0,"speech_segments_count":0,"audio_level":0.0})");
    EXPECT_EQ(t.call("native_audio_status").text, R"({"recording":false,"duration_ms":0,"rms":0.0})");
    auto tr = t.call("get_transcription_status").text;
    EXPECT_NE(tr.find(R"("is_active":false)"), std::string::npos) << tr;
    // A successful reply is JSON text, so a string comes back with its quotes.
    EXPECT_EQ(t.call("stop_daemon").text, R"("not running")");

    // The second home has no settings file, and start-up must not create one.
    HomeDir fresh;
    TestApp t2(corvanta::command_dispatcher, fresh.options());
    EXPECT_FALSE(std::filesystem::exists(fresh.config() / "settings.json"));
}

// Each depth gets its own home with both files written in advance. Start-up and get_config may
// read them, but the bytes on disk must be the same afterwards, whether or not the files could be
// parsed.
TEST(Setup, DeepSettingsAndConfigFilesAreKeptAsTheyAre) {
    for (size_t levels : corvanta::testing::kDepthRows) {
        SCOPED_TRACE(levels);
        HomeDir home;
        std::filesystem::create_directories(home.config());
        const std::string settings = corvanta::testing::deep_object(R"("theme":"dark")", levels);
        const std::string config = corvanta::testing::deep_object(R"("a":1)", levels);
        std::ofstream(home.config() / "settings.json", std::ios::binary) << settings;
        std::ofstream(home.config() / "customer-config.json", std::ios::binary) << config;
        // The limit is inclusive: a file with 128 levels is read, one with 129 is not.
        const bool readable = levels <= 128;
        {
            // The inner block destroys the app before the files are compared, so a write made
            // while it shuts down would be caught too.
            TestApp t(corvanta::command_dispatcher, home.options());
            auto store = t.app().stores().find(home.config() / "settings.json");
            ASSERT_NE(store, nullptr);
            // An unreadable settings file gives a store with no keys, not a missing store.
            EXPECT_EQ(store->keys().size(), readable ? 2u : 0u);
            auto r = t.call("get_config");
            EXPECT_EQ(r.ok, readable);
            if (!readable) {
                // The text is the same for every depth over the limit, position included. Being an
                // error, it comes without JSON quotes.
                EXPECT_EQ(r.text, "Invalid JSON in config file: recursion limit exceeded at line 1 column 139");
            }
            EXPECT_EQ(t.call("stop_daemon").text, R"("not running")");
        }
        std::ifstream s(home.config() / "settings.json", std::ios::binary), c(home.config() / "customer-config.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(s), {}), settings);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(c), {}), config);
    }
}

// By default the terminal shows Info and above; the file still gets every level.
TEST(Setup, TerminalLeavesOutDebugUnlessAsked) {
    // Each row pairs a CORVANTA_LOG value with the levels the terminal must show. Null means
    // unset, and an unknown word such as nonsense behaves the same way.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {nullptr, {"INFO"}}, {"nonsense", {"INFO"}}, {"debug", {"DEBUG", "INFO"}}, {"warn", {}}};
    for (const auto& [setting, shown] : cases) {
        SCOPED_TRACE(setting ? setting : "unset");
        // Set before the app is constructed, so that set-up already sees the value.
        corvanta::testing::EnvOverride asked("CORVANTA_LOG", setting);
        HomeDir home;
        TestApp t(corvanta::command_dispatcher, home.options());
        ::testing::internal::CaptureStdout();
        fw::log::debug("corvanta_app_lib", "a debug record");
        fw::log::info("corvanta_app_lib", "an info record");
        std::string out = ::testing::internal::GetCapturedStdout();
        // The log's file belongs to the whole process, not to this app, so it is reset here before
        // the next row starts with another home.
        fw::log::set_file({});
        std::vector<std::string> got;
        // The levels are tried in the order the rows list them, so got can be compared directly.
        // With warn neither is found and got stays empty.
        for (const char* level : {"DEBUG", "INFO"})
            if (out.find(std::string("[corvanta_app_lib][") + level + "]") != std::string::npos) got.push_back(level);
        EXPECT_EQ(got, shown);
        std::ifstream in(home.config() / "logs/corvanta.log");
        std::string file(std::istreambuf_iterator<char>(in), {});
        // Checked in every row, even for warn, where the terminal shows neither record.
        EXPECT_NE(file.find("[corvanta_app_lib][DEBUG] a debug record"), std::string::npos);
    }
}

TEST(Setup, TraceRecordReachesAllThreeTargets) {
    corvanta::testing::EnvOverride asked("CORVANTA_LOG", "trace");
    HomeDir home;
    TestApp t(corvanta::command_dispatcher, home.options());
    // The listener has to be registered before the record is written, or the view would have
    // nothing to receive it with.
    ASSERT_TRUE(t.call("plugin:event|listen", R"({"event":"log://log","handler":1})").ok);
    ::testing::internal::CaptureStdout();
    fw::log::trace("corvanta_app_lib", "a trace record");
    std::string out = ::testing::internal::GetCapturedStdout();
    fw::log::set_file({});
    EXPECT_NE(out.find("[corvanta_app_lib][TRACE] a trace record"), std::string::npos);
    std::ifstream in(home.config() / "logs/corvanta.log");
    std::string file(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(file.find("[corvanta_app_lib][TRACE] a trace record"), std::string::npos);
    bool to_view = false;
    for (auto& [e, p] : t.events())
        if (e == "log://log" && p == R"({"level":1,"message":"a trace record"})") to_view = true;
    EXPECT_TRUE(to_view);
    // The platform's event list is guarded by its mutex. The guard is declared after the app, so
    // it is released before the app is destroyed.
    std::lock_guard<std::mutex> l(t.platform().m);
    ASSERT_FALSE(t.platform().events.empty());
    // Only the last entry is examined, so nothing else may be sent to the platform after the trace
    // record.
    EXPECT_NE(t.platform().events.back().second.find(R"("log://log",{"level":1,"message":"a trace record"})"),
              std::string::npos);
}

TEST(CommandTable, NamesAreUniqueAndWithinLength) {
    const auto& t = corvanta::command_table();
    std::set<std::string> seen;
    for (const auto& n : t.names()) {
        // insert reports false for a name that is already in the set, which is how a duplicate
        // shows up.
        EXPECT_TRUE(seen.insert(n).second) << n;
        // Names run from 5 characters, as in login, to 31, as in system_audio_request_permission.
        // Lengths 7 and 8 do not occur, so a new command of either length fails here until these
        // checks are changed.
        EXPECT_GE(n.size(), 5u) << n;
        EXPECT_LE(n.size(), 31u) << n;
        EXPECT_NE(n.size(), 7u) << n;
        EXPECT_NE(n.size(), 8u) << n;
    }
}

// Case, spaces, a missing letter or an extra one must each make the lookup fail. The rows of 31
// and 32 characters lie on either side of the longest name.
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
        // One argument object serves all rows. A command that is found may still refuse it, so
        // only the exact not-found text decides. For the empty name that text has two spaces in a
        // row.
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

