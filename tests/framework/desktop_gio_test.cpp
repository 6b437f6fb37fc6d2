// The desktop over GIO: notifications through the session bus's notification service.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/facilities.h"

using namespace corvanta;

// The real service over a private session bus: a stand-in server records what it is sent.
TEST(Notification, SystemDesktopTalksToTheSessionService) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);  // sets DBUS_SESSION_BUS_ADDRESS for this process
    fw::Notification n{"Corvanta AI", "Corvanta AI", "hello", "", std::string("com.corvanta.assistant")};
    // The private bus has no notification service yet, so this call must fail. The `rfind` from
    // position 0 checks only how the message starts, since the rest comes from the bus.
    auto none = fw::system_desktop()->notify(n);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().rfind("Failed to show the notification: ", 0), 0u) << none.error();

    // GDBus checks incoming calls against this description, so its argument types must agree with
    // the format string in the handler below.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>";
    struct Seen { std::string summary, entry; } seen;
    GMainContext* mc = g_main_context_new();
    // GDBus delivers an object's calls to the context that is the thread default when the object
    // is registered, so this push must come before the registration.
    g_main_context_push_thread_default(mc);
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceVTable vt{};
    vt.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer p) {
        auto* s = static_cast<Seen*>(p);
        const gchar* summary = nullptr;
        GVariant* hints = nullptr;
        // The `&s` strings are borrowed from `params` and need no freeing; `@a{sv}` returns a
        // reference of its own, released below.
        g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, nullptr, nullptr, &hints,
                      nullptr);
        s->summary = summary;
        const gchar* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) s->entry = entry;
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 42u));
    };
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vt, &seen, nullptr,
                                      nullptr);
    // The name is claimed only after the object is registered, so whoever finds the service also
    // finds its method.
    GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    std::atomic<bool> done{false};
    fw::Result<uint32_t> got = fw::Error("not called");
    // `notify` waits for the server's answer, and this thread must run the context that gives it,
    // so the call needs a thread of its own.
    std::thread caller([&] {
        got = fw::system_desktop()->notify(n);
        done = true;
        // The loop may be blocked waiting for an event; setting `done` first and then waking it
        // lets it see the flag and end.
        g_main_context_wakeup(mc);
    });
    while (!done) g_main_context_iteration(mc, TRUE);
    caller.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, 42u);
    EXPECT_EQ(seen.summary, "Corvanta AI");
    EXPECT_EQ(seen.entry, "com.corvanta.assistant");
    g_dbus_node_info_unref(info);
    // The connection is released before the bus goes down, because `g_test_dbus_down` waits for
    // the shared session connection to be destroyed.
    g_object_unref(conn);
    g_main_context_pop_thread_default(mc);
    g_main_context_unref(mc);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}
