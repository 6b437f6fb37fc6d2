#pragma once
// Screen-recording chunks written to the Videos folder, the fixed screen-source list and the
// watcher commands that only announce themselves.
#include <string>

#include "framework/command.h"

namespace corvanta::commands {

struct ScreenSource {
    std::string id;
    std::string name;
};
CORVANTA_RECORD(ScreenSource, id, name)

// Event: {"message"} when the idle watcher has something to say.
inline constexpr const char* kIdleStateEvent = "idle-state";

void declare_screen_recording(fw::CommandTable& t);

namespace screen_recording_detail {
// "recording_<source>_<YYYYmmdd_HHMMSS>.webm" for a save at `unix_seconds`, in local time.
std::string chunk_file_name(const std::string& source_name, long long unix_seconds);
}  // namespace screen_recording_detail

}  // namespace corvanta::commands
