#include "framework/gtk/platform_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <mutex>

#include "framework/bridge.h"
#include "framework/gtk/bridge_gtk.h"
#include "framework/gtk/clipboard_gtk.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/gtk/page_scheme_gtk.h"
#include "framework/gtk/window_gtk.h"
#include "framework/log.h"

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
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    folder = f;
                    g_free(f);
                }
            }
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
    explicit GtkPlatform(Options o) : opts_(std::move(o)), automation_(wants_automation(opts_.argv)) {
        // The page is forms and text, painted on the CPU: the engine's GPU painting keeps glyph
        // atlases and scratch textures (80 MiB of the page process on a software renderer) for
        // it. Set before any page process starts, which inherits it; a value already set wins.
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    }

    void queue_event(const std::string& label, std::string item) override {
        // The first event of a batch books the view's next turn; later ones join it.
        if (events_.add(label, std::move(item))) post([this, label] { flush_events(label); });
    }

    Result<std::shared_ptr<Window>> create_window(App& app, const WindowDecl& decl) override {
        return on_main([&]() -> Result<std::shared_ptr<Window>> {
            return open_window({app, gapp_, ctx_, automation_, windows_, bridge_}, decl);
        });
    }

    std::shared_ptr<Window> get_window(const std::string& label) override { return windows_.find(label); }

    void pick_folder(const std::string& title, FolderPicked done) override {
        post([title, done = std::move(done)]() mutable { show_folder_picker(title, std::move(done)); });
    }

    ClipboardAccess* clipboard() override { return clipboard_.get(); }

    std::vector<std::string> window_labels() override { return windows_.labels(); }

    int run(App& app) override {
        app_ = &app;
        gapp_ = new_application(G_APPLICATION_HANDLES_COMMAND_LINE);
        if (automation_) {
            // A driven instance never hands over to a running one: it becomes the primary
            // instance when the name is free (so deep links reach it) and runs apart otherwise.
            GError* err = nullptr;
            if (!g_application_register(G_APPLICATION(gapp_), nullptr, &err) ||
                g_application_get_is_remote(G_APPLICATION(gapp_))) {
                if (err) g_error_free(err);
                g_object_unref(gapp_);
                gapp_ = new_application(
                    static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
            }
        }
        std::vector<guint> watches;
        for (auto& w : signal_watches_) {
            w.self = this;
            watches.push_back(g_unix_signal_add(w.sig, &GtkPlatform::on_stop_signal, &w));
        }
        std::vector<char*> argv;
        for (auto& a : opts_.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(opts_.argv.size()), argv.data());
        for (guint w : watches) g_source_remove(w);
        release_web_engine();
        g_object_unref(gapp_);
        return exit_code_ >= 0 ? exit_code_ : status;
    }

    void exit(int code) override {
        exit_code_ = code;
        post([this] {
            if (gapp_) g_application_quit(G_APPLICATION(gapp_));
        });
    }

private:
    GtkApplication* new_application(GApplicationFlags flags) {
        GtkApplication* a = gtk_application_new(opts_.application_id.c_str(), flags);
        g_application_add_main_option(G_APPLICATION(a), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                      "Allow WebDriver automation (testing only)", nullptr);
        g_signal_connect(a, "command-line", G_CALLBACK(&GtkPlatform::on_command_line), this);
        return a;
    }

    // One evaluation delivers every event queued for the view since the last one, in order.
    void flush_events(const std::string& label) {
        auto script = events_.take(label);
        auto w = windows_.find(label);
        if (!script || !w || !w->view_) return;
        webkit_web_view_evaluate_javascript(w->view_, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // A stop signal ends the program as closing its windows does, with status 0.
    struct SignalWatch {
        int sig;
        GtkPlatform* self;
    };
    static gboolean on_stop_signal(gpointer p) {
        auto* watch = static_cast<SignalWatch*>(p);
        auto* self = watch->self;
        if (!self->stopping_) {
            self->stopping_ = true;
            log::info(log::kFrameworkTarget, std::string("Stopping on SIG") + sigabbrev_np(watch->sig));
            self->exit_code_ = 0;
            self->windows_.destroy_all();
            if (self->gapp_) g_application_quit(G_APPLICATION(self->gapp_));
        }
        return G_SOURCE_CONTINUE;
    }

    // Views and the web context go first, so the engine's helper processes write what they
    // hold (local storage, cookies) and end while the program waits for them.
    void release_web_engine() {
        windows_.destroy_all();
        if (ctx_) g_object_unref(ctx_);
        ctx_ = nullptr;
        bridge_.stop();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    static int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(cl, &argc);
        std::vector<std::string> urls;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a.rfind("--", 0) == 0) continue;
            urls.push_back(a);
        }
        g_strfreev(argv);
        bool first = !self->started_;
        self->ensure_started();
        if (!urls.empty()) self->app_->deliver_deep_links(urls);
        // A second start, or a link it hands over (the sign-in return from the browser), brings
        // the main window back to the front, minimised or not: the person is looking for it.
        if (!first) {
            if (auto w = self->windows_.find("main"); w && w->win_) gtk_window_present(GTK_WINDOW(w->win_));
        }
        return 0;
    }

    void ensure_started() {
        if (started_) return;
        started_ = true;
        g_application_hold(G_APPLICATION(gapp_));
        // WM_CLASS of every window (GTK is up by now, so its own default is not applied later):
        // the launcher's StartupWMClass names the identifier.
        gdk_set_program_class(app_->context().identifier.c_str());
        setup_context();
        app_->start();
        g_application_release(G_APPLICATION(gapp_));
    }

    void setup_context() {
        const auto& paths = app_->paths();
        WebKitWebsiteDataManager* dm = nullptr;
        if (app_->paths_error().empty()) {
            auto data = (paths.app_data / "webview").string();
            auto cache = (paths.app_cache / "webview").string();
            dm = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr);
        }
        ctx_ = dm ? webkit_web_context_new_with_website_data_manager(dm) : webkit_web_context_new();
        if (dm) g_object_unref(dm);
        webkit_web_context_register_uri_scheme(ctx_, "app", &GtkPlatform::on_scheme, this, nullptr);
        auto* sm = webkit_web_context_get_security_manager(ctx_);
        webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
        bridge_.start(*app_);
        if (automation_) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            webkit_web_context_set_automation_allowed(ctx_, TRUE);
            g_signal_connect(ctx_, "automation-started", G_CALLBACK(&GtkPlatform::on_automation), this);
        }
    }

    static void on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer self_ptr) {
        auto* self = static_cast<GtkPlatform*>(self_ptr);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->opts_.automation_name.c_str());
        int maj = 0, min = 0, mic = 0;
        if (self->app_->context().version) sscanf(self->app_->context().version->c_str(), "%d.%d.%d", &maj, &min, &mic);
        webkit_application_info_set_version(info, maj, min, mic);
        webkit_automation_session_set_application_info(s, info);
        webkit_application_info_unref(info);
        g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
            auto* me = static_cast<GtkPlatform*>(p);
            if (me->handed_to_driver_) return nullptr;
            auto w = me->windows_.find("main");
            if (!w || !w->view_) return nullptr;
            me->handed_to_driver_ = true;
            return w->view_;
        }), self);
    }

    static void on_scheme(WebKitURISchemeRequest* req, gpointer self_ptr) {
        serve_page_request(req, *static_cast<GtkPlatform*>(self_ptr)->app_);
    }

    Options opts_;
    bool automation_;
    App* app_ = nullptr;
    GtkApplication* gapp_ = nullptr;
    WebKitWebContext* ctx_ = nullptr;
    bool started_ = false;
    bool handed_to_driver_ = false;
    int exit_code_ = -1;
    bool stopping_ = false;
    SignalWatch signal_watches_[3] = {{SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGHUP, nullptr}};
    WindowList windows_;
    Bridge bridge_{windows_};
    EventBatches events_;
    std::unique_ptr<ClipboardAccess> clipboard_ = make_clipboard();
};

bool wants_automation(const std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == "--automation") return true;
    return false;
}

std::unique_ptr<Platform> make_platform(Options opts) { return std::make_unique<GtkPlatform>(std::move(opts)); }

}  // namespace corvanta::fw::gtk
