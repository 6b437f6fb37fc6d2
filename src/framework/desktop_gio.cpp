// Links through GIO's default handlers; notifications through the freedesktop service.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "framework/facilities.h"

namespace corvanta::fw {

namespace {

// Takes ownership of the error: the text is copied before the free, and a null error still gives a
// usable message.
std::string take_message(GError* err) {
    std::string m = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return m;
}

// The session bus address without GLib's X11 autolaunch, which would leave a bus daemon behind.
std::optional<std::string> session_bus_address() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    // With XDG_RUNTIME_DIR at /run/user/1000 and an entry named bus in it, the result is
    // "unix:path=/run/user/1000/bus". A failed lookup counts as absent instead of throwing.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
        std::error_code ec;
        auto sock = std::filesystem::path(rt) / "bus";
        if (std::filesystem::exists(sock, ec)) return "unix:path=" + sock.string();
    }
    return std::nullopt;
}

// Keeps no state between calls: each opens what it needs and releases it before returning.
class GioDesktop : public Desktop {
public:
    Result<void> launch_uri(const std::string& uri) override {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return Error(take_message(err));
        return Ok();
    }

    Result<uint32_t> notify(const Notification& n) override {
        auto address = session_bus_address();
        if (!address) return Error("Failed to show the notification: no session bus");
        GError* err = nullptr;
        // This connection is private to the one notification, so it must be closed and released
        // here. The message-bus flag makes GIO register with the daemon, without which a call by
        // service name could not be routed.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!bus) return Error("Failed to show the notification: " + take_message(err));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (n.desktop_entry)
            g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry->c_str()));
        const gchar* const no_actions[] = {nullptr};
        // The 0 replaces no earlier notification and the -1 leaves the display time to the server.
        // The tuple consumes the hints builder and the call below consumes the floating tuple, so
        // neither is freed here.
        GVariant* params = g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.summary.c_str(),
                                         n.body.c_str(), no_actions, &hints, -1);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
                                                      "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                      "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &err);
        // The close gets no error slot, so err still holds the call's own failure for the message
        // below.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply) return Error("Failed to show the notification: " + take_message(err));
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        return static_cast<uint32_t>(id);
    }
};

}  // namespace

Result<void> Desktop::open_uri(const std::string& uri) {
    auto r = launch_uri(uri);
    if (!r) return Error("Failed to open " + uri + ": " + r.error());
    return Ok();
}

std::shared_ptr<Desktop> system_desktop() {
    // Built on first use, then shared by later callers.
    static const auto d = std::make_shared<GioDesktop>();
    return d;
}

}  // namespace corvanta::fw
