/*
 * Builds the facilities: each is a name with the commands registered under it and, for logging, a
 * setup step. A factory fills a Facility with handlers that pass their arguments to a helper here,
 * to the app or to a Desktop. Links are checked against the policy's scope before they reach the
 * desktop, while shell requests end in an error. The opener and notification handlers hold their
 * Desktop through a shared_ptr, so it lives as long as they do.
 */
#include "framework/facilities.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/log.h"
#include "framework/package_marker.h"
#include "framework/path_facility.h"
#include "framework/wildcard.h"

namespace corvanta::fw {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFrameworkVersion = "1.0.0";

// The common start of the factories: a facility with a name and no commands added yet.
Facility named(const char* n) {
    Facility f;
    f.name = n;
    return f;
}


// Percent-encodes everything but unreserved characters and "/".
std::string file_uri(const fs::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The bytes must be unsigned: a negative char would break isalnum and index the hex table out
    // of range.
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

// --- opener -------------------------------------------------------------------------------------

ScopeEntries scope_of(const App& app, const std::string& facility) {
    const auto& policy = app.context().access;
    // Without a policy the scope is empty, and since open_url needs an allowing entry, it then
    // refuses every URL.
    return policy ? policy->facility_scope(facility) : ScopeEntries{};
}

bool url_entry_matches(const Json& entry, const std::string& url) {
    auto it = entry.find("url");
    // An entry without a string under "url" matches nothing, so in the deny list it refuses
    // nothing either.
    return it != entry.end() && it->is_string() && wildcard_match(it->get<std::string>(), url);
}

Result<void> open_url(App& app, Desktop& desktop, std::string url, std::optional<std::string> with) {
    // No scope entry names a program, so only "no program" (or the in-app browser) can match.
    bool program_ok = !with || *with == "inAppBrowser";
    ScopeEntries scope = scope_of(app, "opener");
    bool denied = false, allowed = false;
    for (const auto& e : scope.deny) denied = denied || url_entry_matches(e, url);
    for (const auto& e : scope.allow) allowed = allowed || url_entry_matches(e, url);
    // A denying entry wins over any number of allowing ones, and a URL that no entry mentions is
    // refused.
    if (denied || !allowed || !program_ok)
        return Error("Not allowed to open url " + url + (with ? " with " + *with : std::string()));
    return desktop.open_uri(url);
}

Result<void> reveal_item_in_dir(Desktop& desktop, std::string path) {
    fs::path p(path);
    // A relative path would depend on the process's working directory, so it is refused before the
    // file system is asked.
    if (!p.is_absolute()) return Error("path must be absolute: " + path);
    std::error_code ec;
    // The error code keeps a failed lookup from throwing; it is reported as a missing path.
    if (!fs::exists(p, ec)) return Error("path does not exist: " + path);
    fs::path item(normal_path(p));
    // The folder that holds the item is opened, never the item: a file handed to its default
    // handler could be a program or a script.
    fs::path folder = item == item.root_path() ? item : item.parent_path();
    return desktop.open_uri(file_uri(folder));
}

// --- notification -------------------------------------------------------------------------------

struct NotifyOptions {
    // Only a missing field gets its fallback in notify; an empty string from the page is kept as
    // it is.
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};
CORVANTA_RECORD(NotifyOptions, title, body, icon)

Result<void> notify(const App& app, Desktop& desktop, NotifyOptions o) {
    Notification n;
    n.app_name = app.context().product_name;
    n.summary = o.title.value_or(app.context().product_name);
    n.body = o.body.value_or("");
    n.icon = o.icon.value_or("");
    // The identity is set only for an executable outside a build folder; otherwise the field stays
    // empty and the desktop-entry hint is left out.
    if (!is_development_folder(executable_dir().string())) n.desktop_entry = app.context().identifier;
    auto r = desktop.notify(n);
    // The server's id is dropped on success, so callers learn only whether the notification was
    // accepted.
    if (!r) return std::move(r).take_error();
    return Ok();
}

// --- shell --------------------------------------------------------------------------------------

struct SpawnOptions {
    // Missing counts as false, which skips the side-program check and leads to the scope error.
    std::optional<bool> sidecar;
};
CORVANTA_RECORD(SpawnOptions, sidecar)

// No program is in the shell's scope, so nothing can start; a side program must also be on
// the configured list.
Result<void> shell_spawn(const App& app, std::string program, std::optional<SpawnOptions> options) {
    // The list decides only which error comes back: an admitted side program falls through to the
    // scope error below.
    if (options && options->sidecar.value_or(false) && !side_program_admitted(app.context().external_bin, program))
        return Error("side program " + program + " is not configured");
    return Error("Scoped command " + program + " not found");
}

// The facility never starts a process, so there is none it may end.
Result<void> shell_kill(uint32_t pid) {
    return Error("no child process with id " + std::to_string(pid) + " was started by the shell");
}

}  // namespace




bool side_program_admitted(const std::optional<std::vector<std::string>>& list, std::string_view program) {
    // A missing list admits nothing, the same as an empty one.
    if (!list) return false;
    std::string_view bare = program;
    size_t name_start = program.find_last_of('/') + 1;  // npos + 1 == 0
    // The 5 is ".exe" plus at least one character of file name. "bin/x.exe" has 9 characters with
    // the name starting at 4, so it is cut to "bin/x"; "bin/.exe" has 8 and stays whole.
    if (program.size() >= name_start + 5 && program.ends_with(".exe")) bare = program.substr(0, program.size() - 4);
    for (const auto& entry : *list)
        if (entry == program || entry == bare) return true;
    return false;
}

bool is_development_folder(const std::string& dir) {
    // Only the end of the path counts: /home/u/app/target/debug matches, but a folder below it or
    // a trailing slash does not.
    return dir.ends_with("/target/debug") || dir.ends_with("/target/release");
}


Facility facility_opener(std::shared_ptr<Desktop> desktop) {
    // A null desktop means the shared system one; tests pass their own.
    if (!desktop) desktop = system_desktop();
    Facility f = named("opener");
    // The markers after the handler line up with its parameters, so changing the order or type of
    // one means changing the other.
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
    f.commands.add("notify", [desktop](App& app, NotifyOptions o) { return notify(app, *desktop, std::move(o)); },
                   app_handle, arg<NotifyOptions>("options"));
    // The desktop has no per-application permission for notifications.
    f.commands.add("is_permission_granted", [] { return true; });
    f.commands.add("request_permission", [] { return std::string("granted"); });
    f.commands.add("permission_state", [] { return std::string("granted"); });
    return f;
}

Result<void> notify_user(const App& app, Desktop& desktop, const std::string& title, const std::string& body) {
    // The missing icon becomes an empty string in notify, as it does for a page that sends none.
    return notify(app, desktop, NotifyOptions{title, body, std::nullopt});
}

// These eight carry a name and no commands.
Facility facility_fs() { return named("fs"); }
Facility facility_dialog() { return named("dialog"); }
Facility facility_clipboard() { return named("clipboard-manager"); }
Facility facility_global_shortcut() { return named("global-shortcut"); }
Facility facility_process() { return named("process"); }
Facility facility_os() { return named("os"); }
Facility facility_http() { return named("http"); }
Facility facility_store() { return named("store"); }

Facility facility_shell() {
    Facility f = named("shell");
    // The args value is accepted but left unnamed and unused, as no program starts.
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
        // Without resolved paths no log file is set, and logging goes on to the terminal and the
        // pages.
        if (app.paths_error().empty()) log::set_file(app.paths().app_log / "corvanta.log");
        // The web-view target emits directly: emitting never logs, so there is no loop.
        log::set_webview_sink([&app](const log::Record& r) {
            Json payload = {{"level", static_cast<int>(r.level)}, {"message", r.message}};
            app.emit(kLogEvent, payload);
        });
    };
    f.commands.add("log", [](int level, std::string message, std::optional<std::string> location) {
        // A level outside 1 to 5 would not be a valid cast for the logger, so 0 or 9 is written as
        // 3.
        if (level < 1 || level > 5) level = 3;
        log::write(static_cast<log::Level>(level), location ? *location : "webview", message);
    }, arg<int>("level"), arg<std::string>("message"), arg<std::optional<std::string>>("location"));
    return f;
}

Facility facility_event() {
    Facility f = named("event");
    // The label comes from the window handle, not from an argument. The handler number is also the
    // listener's id, returned so that the page can pass it back to unlisten as eventId.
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
    f.commands.add("bundle_type", [] { return own_bundle_type(); });
    return f;
}

// The tray icons the app made; pages name one by the resource id that get_by_id hands out.
Facility facility_tray() {
    Facility f = named("tray");
    // Shared by the three setters below, so an id whose icon is gone gives the same error in each.
    auto find = [](App& app, uint64_t rid) -> Result<std::shared_ptr<TrayIcon>> {
        if (auto t = app.tray_by_rid(rid)) return t;
        return Error("tray icon with resource id " + std::to_string(rid) + " not found");
    };
    // An unknown id is an empty answer here and in remove_by_id, not an error.
    f.commands.add("get_by_id", [](App& app, std::string id) -> std::optional<uint64_t> {
        if (auto t = app.tray_by_id(id)) return t->rid;
        return std::nullopt;
    }, app_handle, arg<std::string>("id"));
    f.commands.add("remove_by_id", [](App& app, std::string id) -> std::optional<uint64_t> {
        if (auto t = app.remove_tray(id)) return t->rid;
        return std::nullopt;
    }, app_handle, arg<std::string>("id"));
    // A missing tooltip is passed on as such, distinct from an empty string; set_title does the
    // same.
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
    // These are registered by name alone, with no commands.
    for (const char* n : {"window", "webview", "menu", "image", "resources"}) v.push_back(named(n));
    return v;
}

}  // namespace corvanta::fw
