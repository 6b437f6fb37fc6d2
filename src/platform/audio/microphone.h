#pragma once
// Whether this program may capture from a microphone, as the audio server sees it.
#include <string>

#include "framework/result.h"

namespace corvanta::audio {

inline constexpr const char* kMicGranted = "granted";              // a capture source that is not a sink's monitor
inline constexpr const char* kMicDeniedSystem = "denied_system";   // the server refuses this program
inline constexpr const char* kMicUnknown = "unknown";              // no such source

// One of the three words above; an error text (libpulse's) when the server cannot be asked: no
// server, no answer in time, or another failure. `server`: an address as PULSE_SERVER takes it;
// empty: libpulse's own choice.
fw::Result<std::string> microphone_access(const std::string& server = {});

}  // namespace corvanta::audio
