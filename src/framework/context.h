#pragma once
// What the framework takes of the application (its windows, pages, settings and icons) and the
// policy over what a page may call or ask the web view for.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/icon.h"
#include "framework/json.h"
#include "framework/page_body.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace corvanta::fw {

// A request for a page of the app (custom URI scheme) and its response.
struct PageRequest {
    std::string method = "GET";
    std::string uri;  // the full URI, e.g. app://localhost/index.html?x
    std::vector<std::pair<std::string, std::string>> headers;
};
struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order; Content-Type among them
    std::string body;
    // Instead of body: read as it is written; the serving worker runs its write_rest after
    // handing the response over.
    std::shared_ptr<PageBody> stream;
};
using PageServer = std::function<PageResponse(const PageRequest&)>;

// Where a call comes from.
struct CallOrigin {
    std::string window;  // label of the calling window
    std::string url;     // the page's current URL
    bool local = false;  // the page is one of the app's own pages
};

// Scope values of a facility: entries that admit and entries that refuse, as JSON.
struct ScopeEntries {
    std::vector<Json> allow, deny;
};

// Decides which commands a page may call. nullopt: allowed; otherwise the refusal text.
class AccessPolicy {
public:
    virtual ~AccessPolicy() = default;
    // `command` is an own command name or "plugin:<facility>|<command>".
    virtual std::optional<std::string> check(const CallOrigin& origin, const std::string& command) const = 0;
    // The facilities' scopes (the opener's URL patterns); none unless the policy carries them.
    virtual ScopeEntries facility_scope(const std::string&) const { return {}; }
};

// What the framework consumes of the application context.
struct Context {
    std::string identifier;
    std::string product_name;
    std::optional<std::string> version;
    std::vector<WindowDecl> windows;
    std::shared_ptr<const AccessPolicy> access;  // null: every command open to local pages
    PageServer pages;                             // serves the "app" scheme
    std::map<std::string, std::string> settings;  // build settings (hosts), overridable in tests
    bool devtools = false;
    // Views of built-in pixels, shared by reference: each use converts a copy.
    std::optional<RgbaIcon> default_window_icon;
    std::optional<RgbaIcon> tray_icon_image;
    std::optional<TrayDecl> tray;  // the tray icon created at start
    // Side programs shipped beside the executable; absent and empty admit none.
    std::optional<std::vector<std::string>> external_bin;
};

inline constexpr const char* kPageOrigin = "app://localhost";
// Whether `url` is one of the app's own pages.
inline bool is_local_url(const std::string& url) {
    const std::string o = kPageOrigin;
    return url == o || url.rfind(o + "/", 0) == 0;
}
// What a page asks the web view for: a device or a permission.
enum class MediaRequest { Microphone, Camera, Display, Other };
// Only the main window's own pages record meetings; everything else is refused.
inline bool grant_media_request(const std::string& window_label, const std::string& page_url, MediaRequest kind) {
    return kind == MediaRequest::Microphone && window_label == "main" && is_local_url(page_url);
}


}  // namespace corvanta::fw
