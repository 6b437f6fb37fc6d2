#pragma once
// Known folders. Roaming and local application data are one base folder here, so the app's
// configuration and data folder are the same folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace corvanta::fw {

struct Paths {
    std::filesystem::path roaming_base;  // ${XDG_DATA_HOME:-~/.local/share}
    std::filesystem::path local_base;    // same as roaming_base
    std::filesystem::path app_config;    // <base>/<identifier>
    std::filesystem::path app_data;      // <base>/<identifier>
    std::filesystem::path app_log;       // <app data>/logs
    std::filesystem::path app_cache;     // ${XDG_CACHE_HOME:-~/.cache}/<identifier>
    std::filesystem::path videos;        // XDG_VIDEOS_DIR, else ~/Videos
    std::filesystem::path temp;          // TMPDIR, else /tmp
};

// The folder holding this program's executable (from /proc/self/exe); empty when unknown.
std::filesystem::path executable_dir();

using EnvFn = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// Error when no base folder can be found (no XDG_DATA_HOME and no HOME).
Result<Paths> resolve_paths(const std::string& identifier, const EnvFn& env = process_env);

}  // namespace corvanta::fw
