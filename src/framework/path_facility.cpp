/*
 * Builds the facility named "path", whose commands hand path strings to the helpers here and
 * return a string, a flag or an Error that names the trouble. The work is on text alone, so a path
 * need not exist and links are not followed. Outside state enters in two places: resolve reads the
 * process's current directory, and resolve_directory takes a base folder from the app's known
 * folders. Join, normalize and both resolve commands end in normal_path, so their results share
 * one form.
 */
#include "framework/path_facility.h"

#include <optional>
#include <vector>

#include "framework/command.h"

namespace corvanta::fw {

namespace fs = std::filesystem;

std::string normal_path(const fs::path& p) {
    // Normalising "a/b/" keeps the final slash, so the loop removes it; the size test leaves the
    // root "/" whole.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

namespace {

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

Result<std::string> path_basename(std::string path, std::optional<std::string> ext) {
    // filename() of "a/b/" is empty, so the slashes go first and the answer is "b".
    std::string name = fs::path(without_trailing_slashes(path)).filename().string();
    if (name.empty() || name == "/" || name == "..") return Error("Couldn't get the basename of " + path);
    // The extension is a literal suffix, dot included: "a.txt" with ".txt" gives "a", with "txt"
    // it gives "a.". A name equal to the suffix stays whole, so the result is never empty.
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return name;
}

Result<std::string> path_dirname(std::string path) {
    fs::path p(without_trailing_slashes(path));
    // The root counts as its own parent, hence the second test. "/a" gives "/", while a bare "a"
    // is an error.
    if (!p.has_parent_path() || p == p.root_path()) return Error("Couldn't get the parent directory of " + path);
    return p.parent_path().string();
}

Result<std::string> path_extname(std::string path) {
    fs::path p(without_trailing_slashes(path));
    std::string ext = p.extension().string();
    // extension() includes the dot: "a.tar.gz" yields ".gz" and returns "gz". "name." yields just
    // "." and ".profile" yields nothing, so both are errors.
    if (ext.size() < 2) return Error("Couldn't get the extension of " + path);
    return ext.substr(1);
}

// Joins as text, so a later absolute part does not start over as in path_resolve: "a" and "/b"
// give "a/b".
std::string path_join(std::vector<std::string> parts) {
    std::string joined;
    for (const auto& s : parts) {
        if (s.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += s;
    }
    return normal_path(joined);
}

Result<std::string> path_resolve(std::vector<std::string> parts) {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return Error("Couldn't get the current directory: " + ec.message());
    for (const auto& s : parts)
        if (!s.empty()) p /= s;  // an absolute part starts over
    return normal_path(p);
}

Result<fs::path> known_folder(const App& app, const std::string& name) {
    if (!app.paths_error().empty()) return Error(app.paths_error());
    const Paths& p = app.paths();
    const std::pair<const char*, const fs::path*> folders[] = {
        {"appConfig", &p.app_config}, {"appData", &p.app_data}, {"appLocalData", &p.app_data},
        {"appLog", &p.app_log},       {"appCache", &p.app_cache}, {"data", &p.roaming_base},
        {"localData", &p.local_base}, {"temp", &p.temp},          {"video", &p.videos},
    };
    for (const auto& [n, f] : folders)
        if (name == n) return *f;
    // Paths has no field for the shared cache folder; it is app_cache without its last component.
    if (name == "cache") return p.app_cache.parent_path();
    if (name == "home") {
        if (auto h = process_env("HOME")) return fs::path(*h);
        return Error("HOME is not set");
    }
    return Error("unknown directory `" + name + "`");
}

Result<std::string> path_resolve_directory(const App& app, std::string directory, std::optional<std::string> path) {
    auto base = known_folder(app, directory);
    if (!base) return std::move(base).take_error();
    if (!path || path->empty()) return base->string();
    fs::path rel(*path);
    // Appending an absolute path with / would discard the base altogether.
    if (rel.is_absolute()) return Error("path must be relative to the directory: " + *path);
    std::string joined = normal_path(*base / rel);
    // ".." must not leave the folder that was asked for.
    auto inside = fs::path(joined).lexically_relative(*base);
    // With base /d/app, "../x" joins to /d/x, which is "../x" relative to the base and is refused.
    // "a/.." gives "." and is accepted as the folder itself.
    if (inside.empty() || *inside.begin() == "..") return Error("path leaves the directory: " + *path);
    return joined;
}

}  // namespace

Facility facility_path() {
    Facility f;
    f.name = "path";
    f.commands.add("basename", path_basename, arg<std::string>("path"), arg<std::optional<std::string>>("ext"));
    f.commands.add("dirname", path_dirname, arg<std::string>("path"));
    f.commands.add("extname", path_extname, arg<std::string>("path"));
    f.commands.add("is_absolute", [](std::string p) { return fs::path(p).is_absolute(); }, arg<std::string>("path"));
    f.commands.add("join", path_join, arg<std::vector<std::string>>("paths"));
    f.commands.add("normalize", [](std::string p) { return normal_path(p); }, arg<std::string>("path"));
    f.commands.add("resolve", path_resolve, arg<std::vector<std::string>>("paths"));
    f.commands.add("resolve_directory", path_resolve_directory, app_handle, arg<std::string>("directory"),
                   arg<std::optional<std::string>>("path"));
    return f;
}

}  // namespace corvanta::fw
