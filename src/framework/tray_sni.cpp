/*
 * Shows a tray icon by exporting a StatusNotifierItem object on the session bus. SniHost::create()
 * connects, exports the object, requests a bus name and then watches for the
 * StatusNotifierWatcher, with which the item registers each time one appears. The tray host then
 * reads the icon through Item::property(), while SniTray's setters change the Item under its mutex
 * and signal the change. The callbacks need a running GLib main context, and each registration
 * holds its own shared pointer to the Item.
 */
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "framework/log.h"
#include "framework/tray.h"

namespace corvanta::fw {

namespace {

// The item registers by bus name alone, so the object has to sit at this conventional path for
// hosts to find it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The types declared here must agree with the variants Item::property() builds, and a property
// missing here never reaches that function.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Returns a full reference that the caller must release, not a floating one, so the result can be
// cached. An empty list still gives a valid empty array, because the builder is told its type.
GVariant* pixmap_array(const std::vector<ArgbPixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&b));
}

// The item's state; shared with the bus callbacks, which run on the main context.
struct Item {
    // An owned reference, released by the destructor.
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    std::string id;
    // The icon's pixmaps, a(iiay), are made when a host first reads them: a full-size copy of a
    // large icon is megabytes, and without a tray host nobody ever asks.
    std::optional<RgbaIcon> icon;
    // Null until the first IconPixmap read, then an owned reference kept for the item's lifetime.
    GVariant* pixmaps = nullptr;
    // Guards title, tooltip, visible, icon and pixmaps, which the setters and the bus callbacks
    // share.
    std::mutex m;
    std::optional<std::string> title, tooltip;
    bool visible = true;
    // Used only by the two name-watch callbacks, to keep the missing-watcher warning to one at
    // most.
    bool warned = false, seen = false;
    ~Item() {
        if (pixmaps) g_variant_unref(pixmaps);
        if (bus) g_object_unref(bus);
    }

    // With no destination the signal goes to every listener. A floating args is consumed by the
    // call, and a failure to send is ignored.
    void emit(const char* signal, GVariant* args = nullptr) {
        g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
    }

    // Answers one property read with a reference the bus layer takes over. Null means an unknown
    // name, which the caller turns into a D-Bus error.
    GVariant* property(const char* name) {
        std::lock_guard<std::mutex> l(m);
        std::string p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(id.c_str());
        if (p == "Title") return g_variant_new_string(title.value_or("").c_str());
        // Hiding does not unregister the item: it reports Passive and leaves the rest to the host.
        if (p == "Status") return g_variant_new_string(visible ? "Active" : "Passive");
        if (p == "IconName") return g_variant_new_string("");
        if (p == "IconPixmap") {
            if (!pixmaps) {
                std::vector<ArgbPixmap> list;
                if (icon) {
                    auto made = tray_pixmaps(*icon);
                    if (made) list = std::move(*made);  // a rejected image is dropped silently
                }
                // Cached even when the list is empty, so a missing or rejected image is not tried
                // again on the next read.
                pixmaps = pixmap_array(list);
                // The pixmaps now carry the pixels, so the source image can go.
                icon.reset();
            }
            // The extra reference is for the caller, and the cached one stays with the item.
            return g_variant_ref(pixmaps);
        }
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 tooltip.value_or("").c_str(), "");
        return nullptr;
    }

    // Asynchronous, so the main context is not held up by a slow watcher. The reply callback uses
    // nothing of the Item, which may be gone by the time it runs, and a failure is only logged.
    void register_with_watcher() {
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               [](GObject* src, GAsyncResult* res, gpointer) {
                                   GError* err = nullptr;
                                   GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
                                   if (r) g_variant_unref(r);
                                   if (err) {
                                       log::warn(log::kFrameworkTarget,
                                                 std::string("the tray icon was not registered: ") + err->message);
                                       g_error_free(err);
                                   }
                               },
                               nullptr);
    }
};

class SniTray : public TrayIcon {
public:
    SniTray(std::shared_ptr<Item> item, guint reg, guint watch) : item_(std::move(item)), reg_(reg), watch_(watch) {}
    // The watch ends first so that a watcher appearing now cannot register the item again; then
    // the object and its bus name are given up. The release call blocks for at most 1000 ms and
    // its result is ignored.
    ~SniTray() override {
        g_bus_unwatch_name(watch_);
        g_dbus_connection_unregister_object(item_->bus, reg_);
        GVariant* r = g_dbus_connection_call_sync(item_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", item_->bus_name.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    const std::string& id() const override { return item_->id; }
    Result<void> set_tooltip(std::optional<std::string> tooltip) override {
        {
            // The new text is stored before the signal goes out, since NewToolTip carries no value
            // and hosts answer it by reading the property. The lock ends before the call into
            // GLib.
            std::lock_guard<std::mutex> l(item_->m);
            item_->tooltip = std::move(tooltip);
        }
        item_->emit("NewToolTip");
        return Ok();
    }
    Result<void> set_title(std::optional<std::string> title) override {
        {
            std::lock_guard<std::mutex> l(item_->m);
            item_->title = std::move(title);
        }
        item_->emit("NewTitle");
        return Ok();
    }
    Result<void> set_visible(bool visible) override {
        {
            std::lock_guard<std::mutex> l(item_->m);
            item_->visible = visible;
        }
        // Unlike the other two signals this one carries the new value, so its words must match
        // what property() returns for Status.
        item_->emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
        return Ok();
    }

private:
    std::shared_ptr<Item> item_;
    guint reg_, watch_;
};

// Takes ownership of err, which may be null, and copies its message before freeing it.
Error bus_error(const char* what, GError* err) {
    std::string text = std::string(what) + ": " + (err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return Error(text);
}

class SniHost : public TrayHost {
public:
    Result<std::shared_ptr<TrayIcon>> create(const TrayOptions& o) override {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus) return bus_error("no session bus", err);
        auto item = std::make_shared<Item>();
        // From here the Item owns the connection, so the early returns below need no release of
        // their own.
        item->bus = bus;
        item->id = o.id;
        item->title = o.title;
        item->tooltip = o.tooltip;
        item->icon = o.icon;  // a view of built-in pixels, or a shared copy: nothing is converted yet
        static std::atomic<int> serial{0};
        // The process id separates programs and the counter separates icons within one: process
        // 4242 names its first icon with the ending 4242-1. The counter is atomic, so parallel
        // calls get different numbers.
        item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);

        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Method calls get an empty reply, as a caller would otherwise wait for its timeout. The
        // setter slot is null because the properties are read-only.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* inv, gpointer) {
                // Clicks do nothing: the icon has no menu and no action.
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
               gpointer p) -> GVariant* {
                GVariant* v = (*static_cast<std::shared_ptr<Item>*>(p))->property(name);
                if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
                return v;
            },
            nullptr, {}};
        // The registration gets its own heap-allocated shared pointer, which keeps the Item alive
        // for property reads until the object is unregistered and the free function deletes it.
        guint reg = g_dbus_connection_register_object(
            bus, kItemPath, node->interfaces[0], &vtable, new std::shared_ptr<Item>(item),
            [](gpointer p) { delete static_cast<std::shared_ptr<Item>*>(p); }, &err);
        if (!reg) return bus_error("cannot export the tray icon", err);
        // The name is requested after the export, so whoever sees the name also finds the object.
        // The call blocks for at most 5000 ms.
        GVariant* owner = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", item->bus_name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!owner) {
            g_dbus_connection_unregister_object(bus, reg);
            return bus_error("cannot name the tray icon on the session bus", err);
        }
        g_variant_unref(owner);
        // Comes last because the first callback announces the bus name, which must lead to an
        // exported object by then. The appeared callback also runs for a watcher that is already
        // there, and again after a watcher restarts, which is how the item gets registered anew.
        guint watch = g_bus_watch_name_on_connection_with_closures(
            bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
                               auto& it = *static_cast<std::shared_ptr<Item>*>(p);
                               it->seen = true;
                               it->register_with_watcher();
                           }),
                           new std::shared_ptr<Item>(item),
                           [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Item>*>(p); }),
            g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer p) {
                               auto& it = *static_cast<std::shared_ptr<Item>*>(p);
                               // This callback also runs at the start when no watcher exists,
                               // which is the case worth a warning. Once a watcher has been seen,
                               // its disappearance stays silent.
                               if (it->warned || it->seen) return;
                               it->warned = true;
                               log::warn(log::kFrameworkTarget, "no StatusNotifierWatcher on the session bus: the tray icon \"" +
                                                                    it->id + "\" shows when one appears");
                           }),
                           new std::shared_ptr<Item>(item),
                           [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Item>*>(p); }));
        return std::shared_ptr<TrayIcon>(std::make_shared<SniTray>(item, reg, watch));
    }
};

}  // namespace

// Making the host touches no bus: a missing session bus shows up as an error from create().
std::shared_ptr<TrayHost> status_notifier_host() { return std::make_shared<SniHost>(); }

}  // namespace corvanta::fw
