/*
 * Runs a real WebKitGTK page through the framework's permission handler and checks which window
 * label and page address are given the microphone. A helper builds an ephemeral web context and a
 * shown window, attaches the handler, loads a script that asks for audio, and pumps the GTK main
 * loop until the script has put its result in the page title. The title is the only channel back
 * from the page, so the test compares it with the expected word. It needs a display.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "framework/gtk/permissions_gtk.h"

namespace {

// A page at `base`, in a view of the window `label`, asks for the microphone and writes the
// outcome into its title.
std::string ask_microphone(const char* label, const char* base) {
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    // A page that is not shown has its capture requests held back.
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    // Attached before the load, because the inline script asks as soon as it is parsed.
    corvanta::fw::gtk::answer_permission_requests(view, label);
    webkit_web_view_load_html(view,
        "<script>if (!navigator.mediaDevices) document.title = 'no media';"
        "else navigator.mediaDevices.getUserMedia({ audio: true }).then("
        "(s) => { s.getTracks().forEach((t) => t.stop()); document.title = 'granted'; },"
        "(e) => { document.title = e.name; });</script>", base);
    std::string title;
    // The iteration below blocks until some event comes, so without this tick a silent page would
    // keep the deadline from being looked at.
    guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);  // the wait wakes
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (title.empty() && std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, TRUE);
        const char* t = webkit_web_view_get_title(view);
        // An empty title keeps the wait going. After 15 seconds the empty string is returned,
        // which matches no row.
        if (t) title = t;
    }
    g_source_remove(tick);
    gtk_widget_destroy(win);
    g_object_unref(ctx);
    return title;
}

TEST(MicrophoneGrant, MainWindowsOwnPageOnly) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    struct Row { const char* label; const char* base; const char* outcome; };
    const Row rows[] = {
        {"main", "app://localhost/", "granted"},
        {"main", "http://127.0.0.1:9/", "NotAllowedError"},
        {"meeting-overlay", "app://localhost/meeting-overlay.html", "NotAllowedError"},
    };
    for (const auto& r : rows) EXPECT_EQ(ask_microphone(r.label, r.base), r.outcome) << r.label << " " << r.base;
}

}  // namespace
