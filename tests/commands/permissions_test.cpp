// The permission commands over a fake probe and a fake starter, the word table, and the
// microphone probe against PulseAudio servers of the test's own.
#include <gtest/gtest.h>

#include <map>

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

// The permission commands both return an answer and print progress lines, so the two are kept side
// by side and compared separately.
struct Printed {
    corvanta::testing::CallResult r;
    std::string out;
};

// Builds a new command table and app for each call, so nothing carries over from one command to
// the next. Left at the default, services makes the commands use their own probe, which the end of
// the server test relies on.
Printed call(const std::string& name, commands::PermissionsServices services = {}) {
    fw::CommandTable table;
    commands::declare_permissions_with(table, std::move(services));
    // Made before the capture starts, so whatever building the app prints stays out of the text
    // compared.
    TestApp t(std::move(table));
    ::testing::internal::CaptureStdout();
    // The command has to finish before the captured text is fetched, because fetching it ends the
    // capture.
    auto r = t.call(name);
    return {r, ::testing::internal::GetCapturedStdout()};
}

// Gives the answer in the same JSON text a command returns, so one expected row serves both the
// word table and the command tests.
std::string json_of(const commands::PermissionResult& r) { return fw::dump(fw::encode(r)); }

constexpr const char* kGrantedRow =
    R"({"success":true,"status":"granted","message":"Microphone permission granted","permission_granted":true,"requires_action":false})";

// The rows that carry the audio layer's sentences (their words depend on what PATH holds).
std::string row(const char* status, audio::SoundFailure f, const char* granted = "false") {
    // The sentence goes through dump, which adds its own quotes and escapes, so the template has
    // none around it. granted is pasted in bare: "false" and "null" become JSON literals, not
    // strings.
    return std::string(R"({"success":true,"status":")") + status + R"(","message":)" +
           fw::dump(fw::Json(audio::sound_failure(f))) + R"(,"permission_granted":)" + granted +
           R"(,"requires_action":true})";
}
// Both rows are built before main runs, so their sentences follow the PATH of that moment. A test
// that changed PATH later would be comparing against the old words.
const std::string kUnknownRow = row("unknown", audio::SoundFailure::NoMicrophone);
const std::string kDeniedSystemRow = row("denied", audio::SoundFailure::Refused);

// Whitespace goes from both ends only: " \tgranted\r\n" counts as granted, while "granted granted"
// does not. Letter case matters, both denied words share one row, and a word that is not
// recognised, the empty one included, gives the unknown row instead of an error.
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
    // The server starts with a null sink alone, so the one source it can offer is that sink's
    // monitor.
    PulseServer server({"load-module module-null-sink sink_name=only_a_sink"}, true);
    ASSERT_TRUE(server.started());
    // Stays in force to the end of the test. The Unix socket probes pass in spite of this cookie,
    // and the TCP probes are refused because of it.
    EnvOverride cookie("PULSE_COOKIE", server.foreign_cookie().c_str());

    // A sink's monitor is no microphone.
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "unknown");
    // A source of its own is (a remap of a monitor too, as on the test desktop).
    ASSERT_TRUE(server.pactl("load-module module-remap-source source_name=remapped master=only_a_sink.monitor"));
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "granted");
    // The remapped source has to go first, or the next "granted" could still come from it and
    // would prove nothing about the null source.
    ASSERT_TRUE(server.pactl("unload-module module-remap-source"));
    ASSERT_TRUE(server.pactl("load-module module-null-source source_name=mic"));
    EXPECT_EQ(audio::microphone_access(server.unix_address()).value(), "granted");

    // Over TCP the cookie decides: ours is not the server's. (Over the Unix socket the server
    // admits a client of its own user whatever the cookie.)
    EXPECT_EQ(audio::microphone_access(server.tcp_address()).value(), "denied_system");

    // The commands' own probe asks the server libpulse chooses.
    EnvOverride env("PULSE_SERVER", server.tcp_address().c_str());
    // Runs the whole path: the address from PULSE_SERVER, a refusal over TCP, the word
    // "denied_system", then the row for that word.
    EXPECT_EQ(call("check_microphone_permission").r.text, kDeniedSystemRow);
}

TEST(MicrophoneProbe, NoServerIsTheNoServerSentence) {
    TempDir dir;
    // The socket path lies in a new temporary folder, so nothing listens there even when the
    // machine has a sound server running.
    auto r = audio::microphone_access("unix:" + (dir.path / "no-server").string());
    ASSERT_FALSE(r.ok());
    // A server that cannot be reached is an error carrying the sentence, not the word "unknown".
    // The commands depend on that difference, as their test below shows.
    EXPECT_EQ(r.error(), audio::sound_failure(audio::SoundFailure::NoServer));
}

// What both commands make of the probe's word or its failure; neither ever rejects.
TEST(MicrophoneCommands, AnswerWithTheProbesWordOrItsFailure) {
    const std::string no_server = audio::sound_failure(audio::SoundFailure::NoServer);
    // One probe outcome, followed by the answer and the printed text expected from each of the two
    // commands.
    struct Row {
        fw::Result<std::string> probe;
        std::string request, request_out, check, check_out;
    };
    // With a word from the probe both commands give the same answer. They part on the failed probe
    // in the last row: the request answers success false with status "error" and prints no second
    // line, while the check answers success true with status "unknown", a null permission_granted
    // and a printed line naming the failure.
    const Row rows[] = {
        {std::string("granted"), kGrantedRow,
         "[IPC] request-microphone-permission called\n[IPC] request-microphone-permission Linux status: granted\n",
         kGrantedRow,
         "[IPC] check-microphone-permission-status called\n[IPC] check-microphone-permission Linux status: granted\n"},
        {std::string("unknown"), kUnknownRow,
         "[IPC] request-microphone-permission called\n[IPC] request-microphone-permission Linux status: unknown\n",
         kUnknownRow,
         "[IPC] check-microphone-permission-status called\n[IPC] check-microphone-permission Linux status: unknown\n"},
        {std::string("denied_system"), kDeniedSystemRow,
         "[IPC] request-microphone-permission called\n"
         "[IPC] request-microphone-permission Linux status: denied_system\n",
         kDeniedSystemRow,
         "[IPC] check-microphone-permission-status called\n"
         "[IPC] check-microphone-permission Linux status: denied_system\n"},
        {fw::Error(no_server),
         R"({"success":false,"status":"error","message":)" +
             fw::dump(fw::Json("Failed to check microphone permission: " + no_server)) +
             R"(,"permission_granted":false,"requires_action":true})",
         "[IPC] request-microphone-permission called\n", row("unknown", audio::SoundFailure::NoServer, "null"),
         "[IPC] check-microphone-permission-status called\n"
         "[IPC] check-microphone-permission PulseAudio probe failed: " + no_server + "\n"},
    };
    for (const auto& c : rows) {
        commands::PermissionsServices s;
        // Holds a reference into rows, which outlives both calls. call takes the services by
        // value, so s can be used for the second command as well.
        s.microphone = [&c] { return c.probe; };
        auto req = call("request_microphone_permission", s);
        // ok tells whether the call was answered, and success inside the text tells how the probe
        // went. The failed row has ok true together with success false.
        EXPECT_TRUE(req.r.ok);
        EXPECT_EQ(req.r.text, c.request);
        EXPECT_EQ(req.out, c.request_out);
        auto check = call("check_microphone_permission", s);
        EXPECT_TRUE(check.r.ok);
        EXPECT_EQ(check.r.text, c.check);
        EXPECT_EQ(check.out, c.check_out);
    }
}

TEST(MacInitialize, FixedAnswer) {
    auto p = call("mac_permission_initialize");
    EXPECT_EQ(p.r.text,
              R"({"success":true,"status":"not_required","message":"macOS permission initialization not required on this platform","permission_granted":true,"requires_action":false})");
    EXPECT_EQ(p.out, "[IPC] mac-permission:initialize called\n");
}

// A starter that knows only the programs installed here; it notes every program it was asked
// for, started or not, with its arguments.
struct Starter {
    // Only the presence of a key is looked at: a program listed with false would still count as
    // installed.
    std::map<std::string, bool> installed;
    std::vector<std::string> asked;
    // The start function keeps a pointer to this Starter, so the Starter must outlive each call
    // made with the services.
    commands::PermissionsServices services() {
        commands::PermissionsServices s;
        s.start = [this](const std::string& program, const std::vector<std::string>& args) -> fw::Result<pid_t> {
            std::string line = program;
            // Joins with single spaces, so pavucontrol with the argument --tab=4 is noted as
            // "pavucontrol --tab=4".
            for (const auto& a : args) line += " " + a;
            asked.push_back(line);
            // The commands put this text behind their own prefix, so the failure rows further down
            // must repeat it exactly.
            if (!installed.count(program)) return fw::Error("No such file or directory (os error 2)");
            // No process is started. Returning a pid is what makes the result a success.
            return pid_t{4242};
        };
        return s;
    }
};

// place is pasted in without escaping, so it must hold no quote or backslash. permission_granted
// is null here, neither true nor false.
std::string opened(const std::string& place) {
    return R"({"success":true,"status":"opened","message":"Opened )" + place +
           R"(","permission_granted":null,"requires_action":true})";
}

TEST(SettingsPrograms, MicrophoneSettingsTryGnomeThenPavucontrol) {
    Starter only_pavucontrol{{{"pavucontrol", true}}, {}};
    auto p = call("open_microphone_preferences", only_pavucontrol.services());
    EXPECT_EQ(p.r.text, opened("Volume Control > Input Devices"));
    EXPECT_EQ(p.out, "[IPC] open-microphone-system-preferences called\n");
    // The order matters: the GNOME program is asked for first, and its failure leads on to
    // pavucontrol.
    EXPECT_EQ(only_pavucontrol.asked, (std::vector<std::string>{"gnome-control-center sound", "pavucontrol --tab=4"}));

    Starter both{{{"pavucontrol", true}, {"gnome-control-center", true}}, {}};
    EXPECT_EQ(call("open_microphone_preferences", both.services()).r.text, opened("Settings > Sound > Input"));
    // The first start succeeded, so pavucontrol is not asked for although it is installed.
    EXPECT_EQ(both.asked, std::vector<std::string>{"gnome-control-center sound"});
}

TEST(SettingsPrograms, AccessibilitySettings) {
    Starter gnome{{{"gnome-control-center", true}}, {}};
    auto p = call("open_accessibility_preferences", gnome.services());
    EXPECT_EQ(p.r.text,
              R"({"success":true,"status":"opened","message":"Opened Settings → Accessibility","permission_granted":null,"requires_action":true})");
    EXPECT_EQ(p.out, "[IPC] open-accessibility-system-preferences called\n");
    EXPECT_EQ(gnome.asked, std::vector<std::string>{"gnome-control-center universal-access"});
}

TEST(SettingsPrograms, NoProgramGivesTheFailureRows) {
    Starter none;
    // Both attempts fail with the same text, so this row does not show which of the two errors is
    // reported.
    EXPECT_EQ(call("open_microphone_preferences", none.services()).r.text,
              R"J({"success":false,"status":"error","message":"Failed to open microphone settings: No such file or directory (os error 2)","permission_granted":null,"requires_action":true})J");
    // Counted before the next command, because the same Starter goes on adding to its list.
    EXPECT_EQ(none.asked.size(), 2u);
    EXPECT_EQ(call("open_accessibility_preferences", none.services()).r.text,
              R"J({"success":false,"status":"error","message":"Failed to open accessibility settings: No such file or directory (os error 2)","permission_granted":null,"requires_action":true})J");
}

}  // namespace
