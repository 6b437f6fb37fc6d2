/*
 * Decides which commands a page may call. A fixed table of facility commands is turned into
 * records keyed by "plugin:", facility, "|" and command, each open to local pages of the window
 * "main". For every call the authority looks up the records under the command's key, keeps those
 * that match the page's origin and window, and refuses with an error text when the rules leave no
 * way through. Scope values are kept apart by facility and do not take part in that decision.
 */
#include "context/access_list.h"

#include <utility>

#include "framework/texts.h"
#include "framework/wildcard.h"

namespace corvanta::context {

namespace {

// Used both to build the keys and to recognise facility commands in check(), so the two cannot
// drift apart.
constexpr std::string_view kPluginPrefix = "plugin:";

// Facility -> the commands open to the main window's local pages.
const std::vector<std::pair<std::string, std::vector<std::string>>>& open_commands() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> t = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "framework_version", "version"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"global-shortcut", {"is_registered", "register", "unregister"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                          "register_action_types", "register_listener", "remove_active", "request_permission",
                          "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"kill", "spawn"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                    "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                    "title"}},
    };
    return t;
}

// An empty pattern list matches nothing; it does not mean "any window".
bool any_match(const std::vector<std::string>& patterns, const std::string& label) {
    for (const auto& p : patterns)
        if (fw::wildcard_match(p, label)) return true;
    return false;
}

// A Local record never admits a remote page, nor a Remote record a local one; the URL pattern
// counts only for remote pages.
bool origin_matches(const AllowedCommand& r, const fw::CallOrigin& o) {
    if (r.context == AllowedCommand::Origin::Local) return o.local;
    return !o.local && fw::wildcard_match(r.remoteUrlPattern, o.url);
}

}  // namespace

AccessList build_access_list() {
    AccessList l;
    // Facility "path" with command "join" becomes the key "plugin:path|join". The web-view list
    // stays empty, so the window pattern alone has to match.
    for (const auto& [facility, commands] : open_commands())
        for (const auto& c : commands)
            l.allowed[std::string(kPluginPrefix) + facility + "|" + c] = {
                AllowedCommand{AllowedCommand::Origin::Local, {}, {"main"}, {}, std::nullopt}};
    // These URL patterns are stored for the opener facility as a whole, not for one of its
    // commands.
    ScopeEntries opener;
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back(fw::Json{{"url", u}});
    l.facilityScopes["opener"] = std::move(opener);
    return l;
}

std::vector<AllowedCommand> AccessList::check_access(const std::string& key, const std::string& window,
                                                     const std::string& webview,
                                                     const fw::CallOrigin& origin) const {
    // `denied` is empty in this program; an entry there has no defined effect yet.
    auto it = allowed.find(key);
    if (it == allowed.end()) return {};
    std::vector<AllowedCommand> kept;
    // The origin must match in every case, while a match on either the web-view label or the
    // window label is enough.
    for (const auto& r : it->second)
        if (origin_matches(r, origin) && (any_match(r.webviews, webview) || any_match(r.windows, window)))
            kept.push_back(r);
    return kept;
}

// A facility without an entry gets empty scope lists, not an error.
ScopeEntries AccessList::facility_scope(const std::string& facility) const {
    auto it = facilityScopes.find(facility);
    return it == facilityScopes.end() ? ScopeEntries{} : it->second;
}

// Returns nothing when the call may go on, else the refusal text.
std::optional<std::string> AccessAuthority::check(const fw::CallOrigin& origin, const std::string& command) const {
    // Each window holds exactly one web view, under the window's label.
    bool admitted = !list_.check_access(command, origin.window, origin.window, origin).empty();
    bool facility = command.rfind(kPluginPrefix, 0) == 0;
    // Facility commands need a matching record. Other commands pass from a local page in any
    // window as long as ownManifestDeclared is false, as build_access_list() leaves it; setting it
    // makes them need records too. Since that function creates Local records only, its list admits
    // no call from a remote page.
    bool pass = facility ? admitted : ((origin.local && !list_.ownManifestDeclared) || admitted);
    if (pass) return std::nullopt;
    return fw::command_not_allowed(command);
}

}  // namespace corvanta::context
