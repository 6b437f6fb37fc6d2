#pragma once
// Whether this program may capture from a microphone, as the audio server sees it, and the
// sentences that say what is wrong with the desktop's sound and what to do about it.
#include <string>
#include <vector>

#include "framework/result.h"

namespace corvanta::audio {

inline constexpr const char* kMicGranted = "granted";              // a capture source that is not a sink's monitor
inline constexpr const char* kMicDeniedSystem = "denied_system";   // the server refuses this program
inline constexpr const char* kMicUnknown = "unknown";              // no such source

// One of the three words above; when the server cannot be asked (no server, no answer in time,
// or another failure) the sentence of sound_failure() for it. `server`: an address as
// PULSE_SERVER takes it; empty: libpulse's own choice.
fw::Result<std::string> microphone_access(const std::string& server = {});

// A settings program of the desktop for the microphone, and where in it the input is chosen.
struct SoundSettings {
    std::string program;
    std::vector<std::string> args;
    std::string place;  // "Settings > Sound > Input"
};
// The ones this desktop may have, in order of preference.
const std::vector<SoundSettings>& sound_settings_programs();
// The first one installed; null when the desktop has none.
const SoundSettings* installed_sound_settings();

// OutputStopped: an output stream that runs for the program's life (the tones) failed.
enum class SoundFailure { NoServer, NoAnswer, Refused, NoMicrophone, NoOutput, OutputStopped };
// One sentence for a person with what to do next, naming what this desktop has (its sound
// server, its settings program), or what helps in a session scripts/run.sh made.
std::string sound_failure(SoundFailure f);

}  // namespace corvanta::audio
