// The permission commands: the microphone probe against PulseAudio servers of the test's own,
// the word table, and the settings programs found on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/permissions.h"
#include "platform/audio/microphone.h"
#include "support/env_override.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace audio = corvanta::audio;
namespace commands = corvanta::commands;
namespace fw = corvanta::fw;
using corvanta::testing::EnvOverride;
using corvanta::testing::PulseServer;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;

namespace {

struct Printed {
    corvanta::testing::CallResult r;
    std::string out;
};

Printed call(const std::string& name) {
    TestApp t(corvanta::testing::table_of(commands::declare_permissions));
    ::testing::internal::CaptureStdout();
    auto r = t.call(name);
    return {r, ::testing::internal::GetCapturedStdout()};
}

std::string json_of(const commands::PermissionResult& r) { return fw::dump(fw::encode(r)); }

constexpr const char* kGrantedRow =
    R"({"success":true,"status":"granted","message":"Microphone permission granted","permission_granted":true,"requires_action":false})";

// The rows that carry the audio layer's sentences (their words depend on what PATH holds).
std::string row(const char* status, audio::SoundFailure f, const char* granted = "false") {
    return std::string(R"({"success":true,"status":")") + status + R"(","message":)" +
           fw::dump(fw::Json(audio::sound_failure(f))) + R"(,"permission_granted":)" + granted +
           R"(,"requires_action":true})";
}
const std::string kUnknownRow = row("unknown", audio::SoundFailure::NoMicrophone);
const std::string kDeniedSystemRow = row("denied", audio::SoundFailure::Refused);

TEST(ConsentWords, TrimmedThenComparedExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"granted", kGrantedRow},       {"denied_system", kDeniedSystemRow}, {"denied_user", kDeniedSystemRow},
        {"granted\n", kGrantedRow},     {" \tgranted\r\n", kGrantedRow},     {"unknown", kUnknownRow},
        {"Granted", kUnknownRow},       {"", kUnknownRow},                   {"granted granted", kUnknownRow},
        {"DENIED_SYSTEM", kUnknownRow},
    };
    for (const auto& [word, row] : cases) EXPECT_EQ(json_of(commands::consent_answer(word)), row) << word;
}

TEST(MicrophoneProbe, AnswersFromTheServersSources) {
    PulseServer server({"load-module module-null-sink sink_name=only_a_sink"}, true);
    ASSERT_TRUE(server.started());
    EnvOverride cookie("PULSE_COOKIE", server.foreign_cookie().c_str());

    // A sink's monitor is no microphone.
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "unknown");
    {
        EnvOverride env("PULSE_SERVER", server.unix_address().c_str());
        auto p = call("check_microphone_permission");
        EXPECT_EQ(p.r.text, kUnknownRow);
        EXPECT_EQ(p.out,
                  "[IPC] check-microphone-permission-status called\n"
                  "[IPC] check-microphone-permission Linux status: unknown\n");
    }

    // A source of its own is (a remap of a monitor too, as on the test desktop).
    ASSERT_TRUE(server.pactl("load-module module-remap-source source_name=remapped master=only_a_sink.monitor"));
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "granted");
    ASSERT_TRUE(server.pactl("unload-module module-remap-source"));
    ASSERT_TRUE(server.pactl("load-module module-null-source source_name=mic"));
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "granted");
    {
        EnvOverride env("PULSE_SERVER", server.unix_address().c_str());
        auto p = call("request_microphone_permission");
        EXPECT_EQ(p.r.text, kGrantedRow);
        EXPECT_EQ(p.out,
                  "[IPC] request-microphone-permission called\n"
                  "[IPC] request-microphone-permission Linux status: granted\n");
    }

    // Over TCP the cookie decides: ours is not the server's. (Over the Unix socket the server
    // admits a client of its own user whatever the cookie.)
    EXPECT_EQ(audio::microphone_access(server.tcp_address()).value(), "denied_system");
    EnvOverride env("PULSE_SERVER", server.tcp_address().c_str());
    EXPECT_EQ(call("check_microphone_permission").r.text, kDeniedSystemRow);
    EXPECT_EQ(call("request_microphone_permission").r.text, kDeniedSystemRow);
}

TEST(MicrophoneProbe, NoServerGivesTheFailureRows) {
    TempDir dir;
    const std::string dead = "unix:" + (dir.path / "no-server").string();
    const std::string no_server = audio::sound_failure(audio::SoundFailure::NoServer);
    auto r = audio::microphone_access(dead);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), no_server);

    EnvOverride env("PULSE_SERVER", dead.c_str());
    auto req = call("request_microphone_permission");
    EXPECT_TRUE(req.r.ok);  // never a rejection
    EXPECT_EQ(req.r.text, R"({"success":false,"status":"error","message":)" +
                              fw::dump(fw::Json("Failed to check microphone permission: " + no_server)) +
                              R"(,"permission_granted":false,"requires_action":true})");
    EXPECT_EQ(req.out, "[IPC] request-microphone-permission called\n");
    auto check = call("check_microphone_permission");
    EXPECT_EQ(check.r.text, row("unknown", audio::SoundFailure::NoServer, "null"));
    EXPECT_EQ(check.out,
              "[IPC] check-microphone-permission-status called\n"
              "[IPC] check-microphone-permission PulseAudio probe failed: " + no_server + "\n");
}

TEST(MacInitialize, FixedAnswer) {
    auto p = call("mac_permission_initialize");
    EXPECT_EQ(p.r.text,
              R"({"success":true,"status":"not_required","message":"macOS permission initialization not required on this platform","permission_granted":true,"requires_action":false})");
    EXPECT_EQ(p.out, "[IPC] mac-permission:initialize called\n");
}

// Fake settings programs that note their arguments and standard streams, one file each.
class SettingsPrograms : public ::testing::Test {
protected:
    TempDir bin;
    void install(const std::string& name) {
        const auto path = bin.path / name;
        std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                            << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                            << "{ printf '%s\\n' \"$@\"; echo \"$fds\"; } > \""
                            << (bin.path / name).string() << ".tmp\"\n"
                            << "mv \"" << path.string() << ".tmp\" \"" << path.string() << ".ran\"\n";
        ::chmod(path.c_str(), 0755);
    }
    // What the program noted, once it has run.
    std::string ran(const std::string& name) {
        const auto file = bin.path / (name + ".ran");
        for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool has_run(const std::string& name) { return std::filesystem::exists(bin.path / (name + ".ran")); }
};

constexpr const char* kNulls = "/dev/null\n/dev/null\n/dev/null\n";

TEST_F(SettingsPrograms, MicrophoneSettingsTryGnomeThenPavucontrol) {
    EnvOverride path("PATH", bin.path.c_str());
    const auto opened = [](const std::string& place) {
        return R"({"success":true,"status":"opened","message":"Opened )" + place +
               R"(","permission_granted":null,"requires_action":true})";
    };

    install("pavucontrol");
    auto p = call("open_microphone_preferences");
    EXPECT_EQ(p.r.text, opened("Volume Control > Input Devices"));
    EXPECT_EQ(p.out, "[IPC] open-microphone-system-preferences called\n");
    EXPECT_EQ(ran("pavucontrol"), std::string("--tab=4\n") + kNulls);

    std::filesystem::remove(bin.path / "pavucontrol.ran");
    install("gnome-control-center");
    EXPECT_EQ(call("open_microphone_preferences").r.text, opened("Settings > Sound > Input"));
    EXPECT_EQ(ran("gnome-control-center"), std::string("sound\n") + kNulls);
    EXPECT_FALSE(has_run("pavucontrol"));
}

TEST_F(SettingsPrograms, AccessibilitySettings) {
    EnvOverride path("PATH", bin.path.c_str());
    install("gnome-control-center");
    auto p = call("open_accessibility_preferences");
    EXPECT_EQ(p.r.text,
              R"({"success":true,"status":"opened","message":"Opened Settings → Accessibility","permission_granted":null,"requires_action":true})");
    EXPECT_EQ(p.out, "[IPC] open-accessibility-system-preferences called\n");
    EXPECT_EQ(ran("gnome-control-center"), std::string("universal-access\n") + kNulls);
}

TEST_F(SettingsPrograms, NoProgramGivesTheFailureRows) {
    const std::string empty_dir = bin.path.string();  // nothing installed
    for (const char* path : {empty_dir.c_str(), ""}) {
        EnvOverride env("PATH", path);
        EXPECT_EQ(call("open_microphone_preferences").r.text,
                  R"J({"success":false,"status":"error","message":"Failed to open microphone settings: No such file or directory (os error 2)","permission_granted":null,"requires_action":true})J")
            << "PATH=" << path;
        EXPECT_EQ(call("open_accessibility_preferences").r.text,
                  R"J({"success":false,"status":"error","message":"Failed to open accessibility settings: No such file or directory (os error 2)","permission_granted":null,"requires_action":true})J")
            << "PATH=" << path;
    }
}

}  // namespace
