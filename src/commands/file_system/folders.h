#pragma once
// The application's folders as the file_system commands hand them out.
#include <chrono>
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace corvanta::fw { class App; }

namespace corvanta::commands::file_system {

struct Folders {
    std::filesystem::path app_data;    // also the configuration folder
    std::filesystem::path local_data;  // also the cache folder
    std::filesystem::path screenshots;
    std::filesystem::path recordings;
};

// "unknown path" when the known folders could not be resolved. Creates nothing.
fw::Result<Folders> resolve_folders(const fw::App& app);
// A folder as text for the interface (invalid UTF-8 replaced).
std::string folder_text(const std::filesystem::path& p);
// "screenshot_{ms since 1970}.png"; an error text for a clock before 1970.
fw::Result<std::string> screenshot_file_name(std::chrono::system_clock::time_point now);

}  // namespace corvanta::commands::file_system
