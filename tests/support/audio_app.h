/*
 * Joins the commands of three modules into one table and runs them in a TestApp whose TMPDIR is a
 * folder the test can list. The recorder and system-audio states are built from the same host,
 * then handed to the app during its setup. A test puts a fake device on that host, issues commands
 * by name, and checks the call results, the events and the files left in the folder.
 */
#pragma once
// A test app over the three audio command modules, with the scripted host behind every state.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/audio_feedback.h"
#include "commands/native_audio.h"
#include "commands/system_audio.h"
#include "support/audio_support.h"
#include "support/fake_audio.h"
#include "support/test_app.h"

namespace audio_test {

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
namespace fs = std::filesystem;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

inline fw::CommandTable audio_table() {
    fw::CommandTable t;
    cmd::declare_native_audio(t);
    cmd::declare_system_audio(t);
    cmd::declare_audio_feedback(t);
    return t;
}

// A test app whose temporary folder is private, with the fake host behind every state.
struct AudioApp {
    TempDir dir;
    // Must stay below dir: members are built in declaration order, and this one may be initialised
    // from dir.path.
    fs::path temp;
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<cmd::RecorderState> recorder;
    std::shared_ptr<cmd::SystemAudioState> system;
    std::unique_ptr<TestApp> app;

    // `real`: a device layer to use instead of the fake one.
    explicit AudioApp(std::optional<fs::path> folder = std::nullopt, std::shared_ptr<audio::Host> real = nullptr)
        : temp(folder.value_or(dir.path)) {
        TestAppOptions opts;
        opts.env = corvanta::testing::process_env_with({{"TMPDIR", temp.string()}});
        // When a real host is given, the fake one still exists but is not connected, so mic() and
        // speaker() then change nothing that these states see.
        std::shared_ptr<audio::Host> used = real ? real : host;
        recorder = cmd::make_recorder_state(used);
        system = cmd::make_system_audio_state(used);
        auto rs = recorder;
        auto ss = system;
        opts.setup = [rs, ss](fw::App& a) {
            a.manage<cmd::RecorderState>(rs, "RecorderState");
            a.manage<cmd::SystemAudioState>(ss, "SystemAudioState");
        };
        app = std::make_unique<TestApp>(audio_table(), std::move(opts));
    }
    // Ends the app while the states, the host and the folder still exist, wherever app stands
    // among the members.
    ~AudioApp() { app.reset(); }
    std::shared_ptr<audio::FakeDevice> mic(uint32_t rate, uint16_t channels) {
        auto d = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(rate, channels));
        host->set_default_input(d);
        return d;
    }
    std::shared_ptr<audio::FakeDevice> speaker(uint32_t rate, uint16_t channels) {
        auto d = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(rate, channels));
        host->set_default_output(d);
        return d;
    }
    // Returns every entry in the folder, whatever its extension. Directory iteration has no
    // defined order, so sorting is what lets a test index the result.
    std::vector<fs::path> wav_files() {
        std::vector<fs::path> v;
        for (auto& e : fs::directory_iterator(temp)) v.push_back(e.path());
        std::sort(v.begin(), v.end());
        return v;
    }
    corvanta::testing::CallResult call(const std::string& name, const std::string& args = "{}") {
        return app->call(name, args);
    }
    std::vector<std::string> events_named(const std::string& name) {
        std::vector<std::string> v;
        for (auto& [n, p] : app->events())
            if (n == name) v.push_back(p);
        return v;
    }
};

}  // namespace audio_test
