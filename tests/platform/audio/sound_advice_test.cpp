/*
 * Pins the wording of the advice given when sound fails, which depends on the kind of failure and
 * on the programs found on PATH. The tests point PATH at a temporary folder of stub executables,
 * so the programs installed on the real machine have no say. A second test adds the variable that
 * marks a session made by run.sh and checks that it changes the advice about the server but not
 * the advice about devices.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/audio/microphone.h"
#include "support/audio_support.h"
#include "support/env_override.h"

namespace audio = corvanta::audio;
namespace fs = std::filesystem;
using audio_test::TempDir;

// The sentences name what the desktop has: its sound server and its settings program, as found
// on PATH.
TEST(SoundFailure, NamesWhatTheDesktopHas) {
    using F = audio::SoundFailure;
    // installed lists the stub programs to create before the call, and said is the whole sentence
    // expected, compared exactly.
    struct Case {
        std::vector<std::string> installed;
        F failure;
        std::string said;
    };
    // Where two candidates are installed, the rows fix which one is named: pipewire-pulse goes
    // before pulseaudio, and gnome-control-center before pavucontrol.
    const Case cases[] = {
        {{}, F::NoServer, "No sound server is installed: install PulseAudio (the pulseaudio package), then try again."},
        {{"pulseaudio"}, F::NoServer, "No sound server is running: start it (in a terminal: pulseaudio --start), then try again."},
        {{"pulseaudio", "pipewire-pulse"}, F::NoServer,
         "No sound server is running: start it (in a terminal: systemctl --user start pipewire-pulse), then try again."},
        {{"pulseaudio"}, F::NoAnswer,
         "The sound server does not answer: restart it (in a terminal: pulseaudio -k; pulseaudio --start), then try again."},
        {{}, F::NoMicrophone, "No microphone is found: connect one, then try again."},
        {{"pavucontrol"}, F::NoMicrophone,
         "No microphone is found: connect one and choose it in Volume Control > Input Devices, then try again."},
        {{"pavucontrol", "gnome-control-center"}, F::NoMicrophone,
         "No microphone is found: connect one and choose it in Settings > Sound > Input, then try again."},
        {{}, F::Refused,
         "The sound server refuses Corvanta AI the microphone: start Corvanta AI as the user logged in to the desktop, "
         "then try again."},
        {{}, F::NoOutput, "No sound output (speakers or headphones) is found: connect one, then try again."},
        {{"pulseaudio", "pipewire-pulse"}, F::OutputStopped,
         "The sound output stopped: restart the sound server (in a terminal: systemctl --user restart pipewire-pulse), "
         "then restart Corvanta AI; the tones come back with it."},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the stubs of one row from being found by the next.
        TempDir bin;
        for (const auto& name : c.installed) {
            // The temporary stream closes at the end of this statement, so the file exists when
            // chmod makes it executable.
            std::ofstream(bin.path / name) << "#!/bin/sh\n";
            ::chmod((bin.path / name).c_str(), 0755);
        }
        // A folder of a server's name is no server.
        if (!fs::exists(bin.path / "pipewire-pulse")) fs::create_directory(bin.path / "pipewire-pulse");
        corvanta::testing::EnvOverride path("PATH", bin.path.c_str());
        EXPECT_EQ(audio::sound_failure(c.failure), c.said);
    }
    corvanta::testing::EnvOverride path("PATH", "");
    EXPECT_EQ(audio::installed_sound_settings(), nullptr);
}

// In the session scripts/run.sh made, its own server is the program's: a server started by
// hand is never used, so the step is run.sh again. Failures of a device keep their steps.
TEST(SoundFailure, InRunShSessionNamesRunSh) {
    using F = audio::SoundFailure;
    TempDir bin;
    // With pulseaudio on PATH the ordinary advice would be to start it, so this stub shows that
    // the session variable takes precedence.
    std::ofstream(bin.path / "pulseaudio") << "#!/bin/sh\n";
    ::chmod((bin.path / "pulseaudio").c_str(), 0755);
    corvanta::testing::EnvOverride path("PATH", bin.path.c_str());
    corvanta::testing::EnvOverride session("CORVANTA_RUN_SH_SOUND", "1");
    const std::string gone =
        "The sound server that scripts/run.sh started is gone: close Corvanta AI (Ctrl+C where run.sh runs), "
        "then start scripts/run.sh again; it starts a new sound server.";
    EXPECT_EQ(audio::sound_failure(F::NoServer), gone);
    EXPECT_EQ(audio::sound_failure(F::NoAnswer), gone);
    const std::string tones = audio::sound_failure(F::OutputStopped);
    // This sentence is checked by fragments: it must send the user to run.sh and must not mention
    // the installed server.
    EXPECT_NE(tones.find("start scripts/run.sh again"), std::string::npos) << tones;
    EXPECT_EQ(tones.find("pulseaudio"), std::string::npos) << tones;
    EXPECT_EQ(audio::sound_failure(F::NoOutput), "No sound output (speakers or headphones) is found: connect one, then try again.");
    EXPECT_EQ(audio::sound_failure(F::NoMicrophone), "No microphone is found: connect one, then try again.");
}
