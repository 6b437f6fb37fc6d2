/*
 * Joins the window list, the page bridge, the GTK application, the event batches and the clipboard
 * behind the Platform interface. Work that touches GTK or WebKit is carried to the GTK thread:
 * on_main waits for a result, post does not. Events for a page are gathered by window label and
 * reach it as one script per turn, while lookups by label go straight to the window list, which
 * has its own lock.
 */
#include "framework/gtk/platform_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/bridge.h"
#include "framework/gtk/application_gtk.h"
#include "framework/gtk/bridge_gtk.h"
#include "framework/gtk/clipboard_gtk.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/window_gtk.h"

namespace corvanta::fw::gtk {

namespace {

// The folder picker, on the GTK thread: answered from its response signal, once; a dialog
// destroyed without an answer releases the callback uncalled.
void show_folder_picker(const std::string& title, Platform::FolderPicked done) {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                 GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    auto on_response = +[](GtkDialog* d, gint response, gpointer p) {
        auto& cb = *static_cast<Platform::FolderPicked*>(p);
        if (cb) {
            // Stays empty on cancel, on a closed dialog and when the chooser has no local file
            // name, so the callback is told of these too.
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    folder = f;
                    g_free(f);
                }
            }
            // Emptied before the call, so a second response finds nothing to call. The explicit
            // nullptr is needed because a moved-from std::function need not be empty.
            auto fn = std::move(cb);
            cb = nullptr;
            fn(std::move(folder));
        }
        gtk_widget_destroy(GTK_WIDGET(d));
    };
    connect_owned(dlg, "response", G_CALLBACK(on_response), new Platform::FolderPicked(std::move(done)));
    gtk_widget_show(dlg);
}

}  // namespace

class GtkPlatform : public Platform {
public:
    explicit GtkPlatform(Options o) : application_(std::move(o), windows_, bridge_) {}

    void queue_event(const std::string& label, std::string item) override {
        // The first event of a batch books the view's next turn; later ones join it.
        if (events_.add(label, std::move(item))) post([this, label] { flush_events(label); });
    }

    Result<std::shared_ptr<Window>> create_window(App& app, const WindowDecl& decl) override {
        // Capturing by reference works because on_main returns only once the window's result is
        // there.
        return on_main([&]() -> Result<std::shared_ptr<Window>> { return open_window(application_.window_host(app), decl); });
    }

    std::shared_ptr<Window> get_window(const std::string& label) override { return windows_.find(label); }

    void pick_folder(const std::string& title, FolderPicked done) override {
        // The lambda is mutable so that the callback can be moved on out of it.
        post([title, done = std::move(done)]() mutable { show_folder_picker(title, std::move(done)); });
    }

    ClipboardAccess* clipboard() override { return clipboard_.get(); }

    std::vector<std::string> window_labels() override { return windows_.labels(); }

    int run(App& app) override { return application_.run(app); }

    void exit(int code) override { application_.exit(code); }

private:
    // One evaluation delivers every event queued for the view since the last one, in order.
    void flush_events(const std::string& label) {
        // Taken before the window is looked up, so the events of a window that is gone are dropped
        // with it. A window still held elsewhere after it closed has a null view_.
        auto script = events_.take(label);
        auto w = windows_.find(label);
        if (!script || !w || !w->view_) return;
        webkit_web_view_evaluate_javascript(w->view_, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // The order matters: application_ is built with windows_ and bridge_, and bridge_ with
    // windows_. Members are built from the top down and destroyed from the bottom up.
    WindowList windows_;
    Bridge bridge_{windows_};
    Application application_;
    EventBatches events_;
    std::unique_ptr<ClipboardAccess> clipboard_ = make_clipboard();
};

std::unique_ptr<Platform> make_platform(Options opts) { return std::make_unique<GtkPlatform>(std::move(opts)); }

}  // namespace corvanta::fw::gtk
