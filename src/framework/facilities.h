#pragma once
// The framework's facilities, registered by name. Each gains commands as the app needs them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one loop among the framework's files: a facility is built over the app it serves (its
// commands take the App), and the app runs the facilities it is given (app.cpp includes this).
#include "framework/app.h"

namespace corvanta::fw {

struct Notification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string icon;
    std::optional<std::string> desktop_entry;  // the identity notifications are grouped under
};

// What the opener and notification facilities need of the desktop; faked in tests.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Hands a URI to its default handler, never through a shell. The error is the handler
    // lookup's or launch's own message.
    virtual Result<void> launch_uri(const std::string& uri) = 0;
    // launch_uri, its error after "Failed to open {uri}: ".
    Result<void> open_uri(const std::string& uri);
    // Shows a notification over the session bus; its server-side id.
    virtual Result<uint32_t> notify(const Notification& n) = 0;
};

// GIO launching and the freedesktop notification service on the session bus.
std::shared_ptr<Desktop> system_desktop();

// The thirteen facilities registered at start.
Facility facility_opener(std::shared_ptr<Desktop> desktop = nullptr);
Facility facility_fs();
Facility facility_dialog();
Facility facility_clipboard();
// Its hotkeys are the hotkey module's (platform/hotkeys); the facility only names them.
Facility facility_global_shortcut();
Facility facility_notification(std::shared_ptr<Desktop> desktop = nullptr);
// A notification from the core on `desktop`, shown as the facility's notify command shows one
// (the product's name as the app name).
Result<void> notify_user(const App& app, Desktop& desktop, const std::string& title, const std::string& body);
Facility facility_process();
Facility facility_os();
Facility facility_http();
Facility facility_deep_link();
Facility facility_shell();
Facility facility_store();
Facility facility_log();

// Events between pages and the core (listen/unlisten/emit/emit_to); always present.
Facility facility_event();
// The framework's own facilities, always present and never registered by the app: event, app,
// path, window, webview, menu, image, resources, tray.
std::vector<Facility> core_facilities();

// A side-program request goes on only when the list holds the name as asked or, for a name
// ending in ".exe" (lower case, something before the dot), without that ending.
bool side_program_admitted(const std::optional<std::vector<std::string>>& list, std::string_view program);
// Notifications from a development build carry no desktop identity.
bool is_development_folder(const std::string& exe_dir);

}  // namespace corvanta::fw
