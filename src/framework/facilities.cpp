#include "framework/facilities.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/log.h"

namespace corvanta::fw {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFrameworkVersion = "1.0.0";
constexpr const char* kNoNotifications = "notifications are not available in this build";

#ifndef CORVANTA_PACKAGE_TYPE
#define CORVANTA_PACKAGE_TYPE "NSS"
#endif
// The packaging step overwrites the last three letters in the installed executable; read
// through a volatile pointer so that the compiler cannot fold the comparison.
constexpr std::string_view kMarkerHead = "__CORVANTA_PACKAGE_TYPE_";
constexpr const char* kPackageKinds[][2] = {
    {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
volatile const char kPackageMarker[28] = "__CORVANTA_PACKAGE_TYPE_" CORVANTA_PACKAGE_TYPE;
static_assert(sizeof(kPackageMarker) == 28, "the marker is 27 bytes and a terminator");

Facility named(const char* n) {
    Facility f;
    f.name = n;
    return f;
}

// One bracketed set at p[0] == '['; returns the index after ']' or npos when unterminated.
size_t match_set(std::string_view p, char c, bool& matched) {
    size_t i = 1;
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool hit = false;
    bool first = true;
    for (; i < p.size() && (first || p[i] != ']'); first = false) {
        char lo = p[i];
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            if (lo <= c && c <= p[i + 2]) hit = true;
            i += 3;
        } else {
            if (lo == c) hit = true;
            ++i;
        }
    }
    if (i >= p.size()) return std::string_view::npos;
    matched = hit != negate;
    return i + 1;
}


// Percent-encodes everything but unreserved characters and "/".
std::string file_uri(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// --- path ---------------------------------------------------------------------------------------

// Lexical normal form without a trailing separator ("." for an empty result).
std::string normal(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

Result<std::string> path_basename(std::string path, std::optional<std::string> ext) {
    std::string name = fs::path(without_trailing_slashes(path)).filename().string();
    if (name.empty() || name == "/" || name == "..") return Error("Couldn't get the basename of " + path);
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return name;
}

Result<std::string> path_dirname(std::string path) {
    fs::path p(without_trailing_slashes(path));
    if (!p.has_parent_path() || p == p.root_path()) return Error("Couldn't get the parent directory of " + path);
    return p.parent_path().string();
}

Result<std::string> path_extname(std::string path) {
    fs::path p(without_trailing_slashes(path));
    std::string ext = p.extension().string();
    if (ext.size() < 2) return Error("Couldn't get the extension of " + path);
    return ext.substr(1);
}

std::string path_join(std::vector<std::string> parts) {
    std::string joined;
    for (const auto& s : parts) {
        if (s.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += s;
    }
    return normal(joined);
}

Result<std::string> path_resolve(std::vector<std::string> parts) {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return Error("Couldn't get the current directory: " + ec.message());
    for (const auto& s : parts)
        if (!s.empty()) p /= s;  // an absolute part starts over
    return normal(p);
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
    if (rel.is_absolute()) return Error("path must be relative to the directory: " + *path);
    std::string joined = normal(*base / rel);
    // ".." must not leave the folder that was asked for.
    auto inside = fs::path(joined).lexically_relative(*base);
    if (inside.empty() || *inside.begin() == "..") return Error("path leaves the directory: " + *path);
    return joined;
}

// --- opener -------------------------------------------------------------------------------------

ScopeEntries scope_of(const App& app, const std::string& facility) {
    auto* authority = dynamic_cast<const RuntimeAuthority*>(app.context().access.get());
    return authority ? authority->facility_scope(facility) : ScopeEntries{};
}

bool url_entry_matches(const Json& entry, const std::string& url) {
    auto it = entry.find("url");
    return it != entry.end() && it->is_string() && wildcard_match(it->get<std::string>(), url);
}

Result<void> open_url(App& app, Desktop& desktop, std::string url, std::optional<std::string> with) {
    // No scope entry names a program, so only "no program" (or the in-app browser) can match.
    bool program_ok = !with || *with == "inAppBrowser";
    ScopeEntries scope = scope_of(app, "opener");
    bool denied = false, allowed = false;
    for (const auto& e : scope.deny) denied = denied || url_entry_matches(e, url);
    for (const auto& e : scope.allow) allowed = allowed || url_entry_matches(e, url);
    if (denied || !allowed || !program_ok)
        return Error("Not allowed to open url " + url + (with ? " with " + *with : std::string()));
    return desktop.open_uri(url);
}

Result<void> reveal_item_in_dir(Desktop& desktop, std::string path) {
    fs::path p(path);
    if (!p.is_absolute()) return Error("path must be absolute: " + path);
    std::error_code ec;
    if (!fs::exists(p, ec)) return Error("path does not exist: " + path);
    fs::path item(normal(p));
    // The folder that holds the item is opened, never the item: a file handed to its default
    // handler could be a program or a script.
    fs::path folder = item == item.root_path() ? item : item.parent_path();
    return desktop.open_uri(file_uri(folder));
}

// --- notification -------------------------------------------------------------------------------

struct NotifyOptions {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};
CORVANTA_RECORD(NotifyOptions, title, body, icon)

Result<void> notify(App& app, Desktop& desktop, NotifyOptions o) {
    Notification n;
    n.app_name = app.context().product_name;
    n.summary = o.title.value_or(app.context().product_name);
    n.body = o.body.value_or("");
    n.icon = o.icon.value_or("");
    if (!is_development_folder(executable_dir().string())) n.desktop_entry = app.context().identifier;
    auto r = desktop.notify(n);
    if (!r) return std::move(r).take_error();
    return Ok();
}

// --- shell --------------------------------------------------------------------------------------

struct SpawnOptions {
    std::optional<bool> sidecar;
};
CORVANTA_RECORD(SpawnOptions, sidecar)

// No program is in the shell's scope, so nothing can start; a side program must also be on
// the configured list.
Result<void> shell_spawn(const App& app, std::string program, std::optional<SpawnOptions> options) {
    if (options && options->sidecar.value_or(false) && !side_program_admitted(app.context().external_bin, program))
        return Error("side program " + program + " is not configured");
    return Error("Scoped command " + program + " not found");
}

// The facility never starts a process, so there is none it may end.
Result<void> shell_kill(uint32_t pid) {
    return Error("no child process with id " + std::to_string(pid) + " was started by the shell");
}

}  // namespace


bool wildcard_match(std::string_view p, std::string_view t) {
    // Iterative with one backtrack point for the last "*": linear in practice, no recursion.
    size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (p[pi] == '[') {
                bool matched = false;
                size_t len = match_set(p.substr(pi), t[ti], matched);
                if (len != std::string_view::npos) {
                    if (matched) {
                        pi += len;
                        ++ti;
                        continue;
                    }
                } else if (t[ti] == '[') {  // an unterminated "[" stands for itself
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (p[pi] == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        pi = star + 1;
        ti = ++mark;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}


std::optional<std::string> bundle_type_of(std::string_view marker) {
    if (marker.size() != 27 || !marker.starts_with(kMarkerHead)) return std::nullopt;
    for (const auto& [letters, name] : kPackageKinds)
        if (marker.substr(24) == letters) return std::string(name);
    return std::nullopt;
}

Result<void> patch_package_marker(std::string& image, std::string_view letters) {
    bool known = false;
    for (const auto& k : kPackageKinds) known = known || letters == k[0];
    if (!known) return Error("unknown package type `" + std::string(letters) + "`");
    // The head also sits, alone, in the code that reads the marker: the marker is the one
    // occurrence followed by a known form and its terminator.
    size_t found = std::string::npos;
    int count = 0;
    for (size_t at = image.find(kMarkerHead); at != std::string::npos; at = image.find(kMarkerHead, at + 1)) {
        if (at + 28 > image.size() || image[at + 27] != '\0') continue;
        if (!bundle_type_of(std::string_view(image).substr(at, 27))) continue;
        found = at;
        ++count;
    }
    if (count != 1)
        return Error("expected one package marker, found " + std::to_string(count));
    image.replace(found + 24, 3, letters);
    return Ok();
}

bool side_program_admitted(const std::optional<std::vector<std::string>>& list, std::string_view program) {
    if (!list) return false;
    std::string_view bare = program;
    size_t name_start = program.find_last_of('/') + 1;  // npos + 1 == 0
    if (program.size() >= name_start + 5 && program.ends_with(".exe")) bare = program.substr(0, program.size() - 4);
    for (const auto& entry : *list)
        if (entry == program || entry == bare) return true;
    return false;
}

bool is_development_folder(const std::string& dir) {
    return dir.ends_with("/target/debug") || dir.ends_with("/target/release");
}


Facility facility_opener(std::shared_ptr<Desktop> desktop) {
    if (!desktop) desktop = system_desktop();
    Facility f = named("opener");
    f.commands.add("open_url", [desktop](App& app, std::string url, std::optional<std::string> with) {
        return open_url(app, *desktop, std::move(url), std::move(with));
    }, app_handle, arg<std::string>("url"), arg<std::optional<std::string>>("with"));
    f.commands.add("reveal_item_in_dir", [desktop](std::string path) {
        return reveal_item_in_dir(*desktop, std::move(path));
    }, arg<std::string>("path"));
    return f;
}

Facility facility_notification(std::shared_ptr<Desktop> desktop) {
    if (!desktop) desktop = system_desktop();
    Facility f = named("notification");
    f.native = desktop;
    f.commands.add("notify", [desktop](App& app, NotifyOptions o) { return notify(app, *desktop, std::move(o)); },
                   app_handle, arg<NotifyOptions>("options"));
    // The desktop has no per-application permission for notifications.
    f.commands.add("is_permission_granted", [] { return true; });
    f.commands.add("request_permission", [] { return std::string("granted"); });
    f.commands.add("permission_state", [] { return std::string("granted"); });
    return f;
}

Result<void> notify_user(App& app, const std::string& title, const std::string& body) {
    const Facility* f = app.facility("notification");
    if (!f || !f->native) return Error(kNoNotifications);
    return notify(app, *std::static_pointer_cast<Desktop>(f->native), NotifyOptions{title, body, std::nullopt});
}

Facility facility_fs() { return named("fs"); }
Facility facility_dialog() { return named("dialog"); }
Facility facility_clipboard() { return named("clipboard-manager"); }
namespace {
constexpr const char* kNoShortcuts = "global shortcuts are not available in this build";

class NoShortcuts : public GlobalShortcuts {
public:
    Result<void> register_shortcut(App&, const std::string&, Handler) override { return Error(kNoShortcuts); }
    Result<void> unregister_shortcut(const std::string&) override { return Error(kNoShortcuts); }
};
}  // namespace

Facility facility_global_shortcut(std::shared_ptr<GlobalShortcuts> backend) {
    Facility f = named("global-shortcut");
    f.native = backend ? std::move(backend) : std::make_shared<NoShortcuts>();
    return f;
}

std::shared_ptr<GlobalShortcuts> global_shortcuts(const App& app) {
    const Facility* f = app.facility("global-shortcut");
    if (!f || !f->native) return std::make_shared<NoShortcuts>();
    return std::static_pointer_cast<GlobalShortcuts>(f->native);
}
Facility facility_process() { return named("process"); }
Facility facility_os() { return named("os"); }
Facility facility_http() { return named("http"); }
Facility facility_store() { return named("store"); }

Facility facility_shell() {
    Facility f = named("shell");
    f.commands.add("spawn", [](App& app, std::string program, std::optional<Json>, std::optional<SpawnOptions> o) {
        return shell_spawn(app, std::move(program), std::move(o));
    }, app_handle, arg<std::string>("program"), arg<std::optional<Json>>("args"), arg<std::optional<SpawnOptions>>("options"));
    f.commands.add("kill", shell_kill, arg<uint32_t>("pid"));
    return f;
}

Facility facility_deep_link() {
    Facility f = named("deep-link");
    f.commands.add("get_current", [](App& app) { return app.current_deep_links(); }, app_handle);
    return f;
}

Facility facility_log() {
    Facility f = named("log");
    f.setup = [](App& app) {
        log::set_stdout(true);
        // The terminal shows what a user reads; the file keeps every level for a report.
        log::set_stdout_level(log::stdout_level_from(std::getenv("CORVANTA_LOG")));
        if (app.paths_error().empty()) log::set_file(app.paths().app_log / "corvanta.log");
        // The web-view target emits directly: emitting never logs, so there is no loop.
        log::set_webview_sink([&app](const log::Record& r) {
            Json payload = {{"level", static_cast<int>(r.level)}, {"message", r.message}};
            (void)app.emit("log://log", payload);
        });
    };
    f.commands.add("log", [](int level, std::string message, std::optional<std::string> location) {
        if (level < 1 || level > 5) level = 3;
        log::write(static_cast<log::Level>(level), location ? *location : "webview", message);
    }, arg<int>("level"), arg<std::string>("message"), arg<std::optional<std::string>>("location"));
    return f;
}

Facility facility_event() {
    Facility f = named("event");
    f.commands.add("listen", [](App& app, Window& w, std::string event, int64_t handler) {
        app.add_view_listener(w.label(), event, handler);
        return handler;
    }, app_handle, window_handle, arg<std::string>("event"), arg<int64_t>("handler"));
    f.commands.add("unlisten", [](App& app, Window& w, std::string event, int64_t id) {
        app.remove_view_listener(w.label(), event, id);
    }, app_handle, window_handle, arg<std::string>("event"), arg<int64_t>("eventId"));
    // Payloads travel in the page's key order.
    f.commands.add("emit", [](App& app, std::string event, std::optional<OJson> payload) {
        return app.emit_raw(event, payload ? dump(*payload) : "null");
    }, app_handle, arg<std::string>("event"), arg<std::optional<OJson>>("payload"));
    f.commands.add("emit_to", [](App& app, std::string target, std::string event, std::optional<OJson> payload) {
        return app.emit_to(target, event, payload ? dump(*payload) : "null");
    }, app_handle, arg<std::string>("target"), arg<std::string>("event"), arg<std::optional<OJson>>("payload"));
    return f;
}

namespace {

Facility facility_app() {
    Facility f = named("app");
    f.commands.add("name", [](App& app) { return app.context().product_name; }, app_handle);
    f.commands.add("version", [](App& app) { return app.context().version; }, app_handle);
    f.commands.add("identifier", [](App& app) { return app.context().identifier; }, app_handle);
    f.commands.add("framework_version", [] { return std::string(kFrameworkVersion); });
    f.commands.add("supports_multiple_windows", [] { return true; });
    f.commands.add("bundle_type", [] {
        char m[27];
        for (size_t i = 0; i < sizeof m; ++i) m[i] = kPackageMarker[i];
        return bundle_type_of(std::string_view(m, sizeof m));
    });
    return f;
}

Facility facility_path() {
    Facility f = named("path");
    f.commands.add("basename", path_basename, arg<std::string>("path"), arg<std::optional<std::string>>("ext"));
    f.commands.add("dirname", path_dirname, arg<std::string>("path"));
    f.commands.add("extname", path_extname, arg<std::string>("path"));
    f.commands.add("is_absolute", [](std::string p) { return fs::path(p).is_absolute(); }, arg<std::string>("path"));
    f.commands.add("join", path_join, arg<std::vector<std::string>>("paths"));
    f.commands.add("normalize", [](std::string p) { return normal(p); }, arg<std::string>("path"));
    f.commands.add("resolve", path_resolve, arg<std::vector<std::string>>("paths"));
    f.commands.add("resolve_directory", path_resolve_directory, app_handle, arg<std::string>("directory"),
                   arg<std::optional<std::string>>("path"));
    return f;
}

// The tray icons the app made; pages name one by the resource id that get_by_id hands out.
Facility facility_tray() {
    Facility f = named("tray");
    auto find = [](App& app, uint64_t rid) -> Result<std::shared_ptr<TrayIcon>> {
        if (auto t = app.tray_by_rid(rid)) return t;
        return Error("tray icon with resource id " + std::to_string(rid) + " not found");
    };
    f.commands.add("get_by_id", [](App& app, std::string id) -> std::optional<uint64_t> {
        if (auto t = app.tray_by_id(id)) return t->rid;
        return std::nullopt;
    }, app_handle, arg<std::string>("id"));
    f.commands.add("remove_by_id", [](App& app, std::string id) -> std::optional<uint64_t> {
        if (auto t = app.remove_tray(id)) return t->rid;
        return std::nullopt;
    }, app_handle, arg<std::string>("id"));
    f.commands.add("set_tooltip", [find](App& app, uint64_t rid, std::optional<std::string> tooltip) -> Result<void> {
        auto t = find(app, rid);
        if (!t) return std::move(t).take_error();
        return (*t)->set_tooltip(std::move(tooltip));
    }, app_handle, arg<uint64_t>("rid"), arg<std::optional<std::string>>("tooltip"));
    f.commands.add("set_title", [find](App& app, uint64_t rid, std::optional<std::string> title) -> Result<void> {
        auto t = find(app, rid);
        if (!t) return std::move(t).take_error();
        return (*t)->set_title(std::move(title));
    }, app_handle, arg<uint64_t>("rid"), arg<std::optional<std::string>>("title"));
    f.commands.add("set_visible", [find](App& app, uint64_t rid, bool visible) -> Result<void> {
        auto t = find(app, rid);
        if (!t) return std::move(t).take_error();
        return (*t)->set_visible(visible);
    }, app_handle, arg<uint64_t>("rid"), arg<bool>("visible"));
    return f;
}

}  // namespace

std::vector<Facility> core_facilities() {
    std::vector<Facility> v;
    v.push_back(facility_event());
    v.push_back(facility_app());
    v.push_back(facility_path());
    // Known to the framework; their commands come when the interface needs them.
    v.push_back(facility_tray());
    for (const char* n : {"window", "webview", "menu", "image", "resources"}) v.push_back(named(n));
    return v;
}

}  // namespace corvanta::fw
