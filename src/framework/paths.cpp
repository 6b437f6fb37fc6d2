/*
 * Works out the app's folders from environment variables, with defaults under HOME, and creates
 * none of them. resolve_paths reads each variable through the EnvFn it is given and fills a Paths
 * in order, since later folders build on the data folder and HOME. The videos folder may also come
 * from the user's user-dirs.dirs file.
 */
#include "framework/paths.h"

#include <cstdlib>
#include <fstream>

namespace corvanta::fw {

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return {};
    return exe.parent_path();
}

// A variable set to nothing comes back as an empty string, not as nullopt; absolute_env treats the
// two alike.
std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {
std::optional<std::filesystem::path> absolute_env(const EnvFn& env, const char* name) {
    auto v = env(name);
    // A relative value counts as unset, so the caller's default applies.
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return std::filesystem::path(*v);
}

// XDG_VIDEOS_DIR from user-dirs.dirs: a line XDG_VIDEOS_DIR="$HOME/Videos".
std::optional<std::filesystem::path> user_dir(const std::filesystem::path& config, const std::filesystem::path& home,
                                              const std::string& key) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // Matching the "=" too keeps a longer name with the same beginning from being taken for
        // this key.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // "$HOME/Videos" is cut at 6, past the slash: home / "/Videos" would drop home. A bare
        // "$HOME" is cut at 5 and leaves the home folder.
        if (v.rfind("$HOME", 0) == 0) return home / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
        if (!v.empty() && v[0] == '/') return std::filesystem::path(v);
    }
    return std::nullopt;
}
}  // namespace

Result<Paths> resolve_paths(const std::string& identifier, const EnvFn& env) {
    auto home = absolute_env(env, "HOME");
    auto data = absolute_env(env, "XDG_DATA_HOME");
    if (!data && home) data = *home / ".local/share";
    if (!data) return Error("no application data folder: neither XDG_DATA_HOME nor HOME is set");
    Paths p;
    p.roaming_base = *data;
    p.local_base = *data;
    p.app_config = *data / identifier;
    p.app_data = *data / identifier;
    p.app_log = p.app_data / "logs";
    auto cache = absolute_env(env, "XDG_CACHE_HOME");
    if (!cache && home) cache = *home / ".cache";
    // Without a cache base, which means no HOME either, the cache moves inside the app's data
    // folder.
    p.app_cache = cache ? *cache / identifier : p.app_data / "cache";
    auto config = absolute_env(env, "XDG_CONFIG_HOME");
    if (!config && home) config = *home / ".config";
    std::optional<std::filesystem::path> videos;
    // Both are needed: config locates the file, and home replaces $HOME in its value.
    if (config && home) videos = user_dir(*config, *home, "XDG_VIDEOS_DIR");
    p.videos = videos ? *videos : (home ? *home / "Videos" : *data / "Videos");
    auto tmp = absolute_env(env, "TMPDIR");
    p.temp = tmp ? *tmp : std::filesystem::path("/tmp");
    return p;
}

}  // namespace corvanta::fw
