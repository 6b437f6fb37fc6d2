#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "framework/command.h"

namespace corvanta::fw { class Desktop; }

namespace corvanta::commands {

// The desktop services around the application's files: folders, configuration, links, files,
// the project tree, the folder picker and file watching.
// Event of a watched path: one per change, in the order seen.
inline constexpr const char* kFileChangedEvent = "file-changed";
struct FileChangeEvent {
    std::string path;
    std::string event_type;  // "created", "modified" or "deleted"
    uint64_t timestamp = 0;  // Unix seconds
};
CORVANTA_RECORD(FileChangeEvent, path, event_type, timestamp)

struct FileSystemServices {
    std::shared_ptr<fw::Desktop> desktop = nullptr;  // where links are opened; null: the system's
};

void declare_file_system_with(fw::CommandTable& t, FileSystemServices services);
void declare_file_system(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
