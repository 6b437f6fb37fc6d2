// What a person reads when the desktop's sound fails, and what to do next: named after the sound
// server and the settings program this desktop has.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/microphone.h"
#include "platform/process/start.h"

namespace corvanta::audio {
namespace {

// What a person reads when the desktop's sound fails: what is wrong, then what to do.
constexpr const char* kNoServerLead = "No sound server is running: start it (in a terminal: ";
constexpr const char* kNoServerInstalled =
    "No sound server is installed: install PulseAudio (the pulseaudio package), then try again.";
constexpr const char* kNoAnswerLead = "The sound server does not answer: restart it (in a terminal: ";
constexpr const char* kThenTryAgain = "), then try again.";
constexpr const char* kRefused =
    "The sound server refuses Corvanta AI the microphone: start Corvanta AI as the user logged in to the desktop, "
    "then try again.";
constexpr const char* kNoMicrophoneLead = "No microphone is found: connect one";
constexpr const char* kNoOutput = "No sound output (speakers or headphones) is found: connect one, then try again.";
constexpr const char* kOutputStoppedLead = "The sound output stopped: restart the sound server (in a terminal: ";
constexpr const char* kThenRestart = "), then restart Corvanta AI; the tones come back with it.";
// scripts/run.sh's own server lives at an address of its session: a server started by hand is
// one the program never uses, and run.sh started again (after the program) makes a new one.
constexpr const char* kRunShEnv = "CORVANTA_RUN_SH_SOUND";
constexpr const char* kRunShGone =
    "The sound server that scripts/run.sh started is gone: close Corvanta AI (Ctrl+C where run.sh runs), "
    "then start scripts/run.sh again; it starts a new sound server.";
constexpr const char* kRunShOutputStopped =
    "The sound output stopped: the sound server that scripts/run.sh started is gone. Close Corvanta AI "
    "(Ctrl+C where run.sh runs), then start scripts/run.sh again; it starts a new sound server, and the "
    "tones come back with it.";
constexpr const char* kChooseIn = " and choose it in ";
constexpr const char* kThenTryAgainShort = ", then try again.";
struct ServerProgram {
    const char* program;
    const char* start;
    const char* restart;
};
// PipeWire first: where both are installed, it is the one the desktop runs.
constexpr ServerProgram kServers[] = {
    {"pipewire-pulse", "systemctl --user start pipewire-pulse", "systemctl --user restart pipewire-pulse"},
    {"pulseaudio", "pulseaudio --start", "pulseaudio -k; pulseaudio --start"},
};

}  // namespace

const std::vector<SoundSettings>& sound_settings_programs() {
    static const std::vector<SoundSettings> programs = {
        {"gnome-control-center", {"sound"}, "Settings > Sound > Input"},
        {"pavucontrol", {"--tab=4"}, "Volume Control > Input Devices"},
    };
    return programs;
}

const SoundSettings* installed_sound_settings() {
    for (const auto& p : sound_settings_programs())
        if (platform::on_path(p.program)) return &p;
    return nullptr;
}

std::string sound_failure(SoundFailure f) {
    const ServerProgram* server = nullptr;
    for (const auto& p : kServers)
        if (!server && platform::on_path(p.program)) server = &p;
    const char* run_sh = std::getenv(kRunShEnv);
    const bool own_session = run_sh && std::string_view(run_sh) == "1";
    switch (f) {
        case SoundFailure::NoServer:
        case SoundFailure::NoAnswer:
        case SoundFailure::OutputStopped:
            if (own_session) return f == SoundFailure::OutputStopped ? kRunShOutputStopped : kRunShGone;
            break;
        default:
            break;
    }
    switch (f) {
        case SoundFailure::OutputStopped:
            return std::string(kOutputStoppedLead) + (server ? server->restart : kServers[1].restart) + kThenRestart;
        case SoundFailure::NoServer:
            return server ? std::string(kNoServerLead) + server->start + kThenTryAgain : kNoServerInstalled;
        case SoundFailure::NoAnswer:
            return std::string(kNoAnswerLead) + (server ? server->restart : kServers[1].restart) + kThenTryAgain;
        case SoundFailure::Refused:
            return kRefused;
        case SoundFailure::NoMicrophone: {
            std::string t = kNoMicrophoneLead;
            if (const auto* s = installed_sound_settings()) t += kChooseIn + s->place;
            return t + kThenTryAgainShort;
        }
        case SoundFailure::NoOutput:
            return kNoOutput;
    }
    return kNoOutput;
}

}  // namespace corvanta::audio
