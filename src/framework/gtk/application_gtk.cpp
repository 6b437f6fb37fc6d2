#include "framework/gtk/application_gtk.h"

#include <glib-unix.h>
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/gtk/page_scheme_gtk.h"
#include "framework/log.h"

namespace corvanta::fw::gtk {

namespace {
// Long enough for the page to end a meeting's capture, keep its last chunk and send it over a
// working network; a page that hangs costs no more than this.
constexpr guint kPageFinishMs = 8000;
}  // namespace

Application::Application(Options o, WindowList& windows, Bridge& bridge)
    : opts_(std::move(o)), automation_(opts_.automation), windows_(windows), bridge_(bridge) {
    // The page is forms and text, painted on the CPU: the engine's GPU painting keeps glyph
    // atlases and scratch textures (80 MiB of the page process on a software renderer) for
    // it. Set before any page process starts, which inherits it; a value already set wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

int Application::run(App& app) {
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
        watches.push_back(g_unix_signal_add(w.sig, &Application::on_stop_signal, &w));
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

void Application::exit(int code) {
    exit_code_ = code;
    post([this] {
        if (gapp_) g_application_quit(G_APPLICATION(gapp_));
    });
}

GtkApplication* Application::new_application(GApplicationFlags flags) {
    GtkApplication* a = gtk_application_new(opts_.application_id.c_str(), flags);
    g_application_add_main_option(G_APPLICATION(a), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                  "Allow WebDriver automation (testing only)", nullptr);
    g_signal_connect(a, "command-line", G_CALLBACK(&Application::on_command_line), this);
    return a;
}

WindowHost Application::window_host(App& app) {
    return {app, gapp_, ctx_, automation_, windows_, bridge_, [this](bool asked) {
        // A main window gone unasked took its page along: there is nothing left to wait for.
        if (asked) stop("as the main window was closed");
        else stop("as the main window is gone", true);
    }};
}

// A second signal (Ctrl+C again) stops without waiting for the page.
gboolean Application::on_stop_signal(gpointer p) {
    auto* watch = static_cast<SignalWatch*>(p);
    watch->self->stop(std::string("on SIG") + sigabbrev_np(watch->sig), true);
    return G_SOURCE_CONTINUE;
}

void Application::stop(const std::string& why, bool insist) {
    if (stopped_) return;
    if (stopping_) {
        if (insist) finish_stop();
        return;
    }
    stopping_ = true;
    exit_code_ = 0;
    log::info(log::kFrameworkTarget, "Stopping " + why);
    for (const auto& label : windows_.labels()) {
        if (label == "main") continue;
        if (auto w = windows_.find(label); w && w->win_) gtk_widget_hide(w->win_);
    }
    auto main = windows_.find("main");
    if (!app_ || !main || !main->view_ || !app_->view_listens("main", kCloseRequestedEvent)) {
        finish_stop();
        return;
    }
    page_answer_ = app_->listen(kCloseReadyEvent, [this](const std::string&) { post([this] { finish_stop(); }); });
    page_limit_ = g_timeout_add(kPageFinishMs, +[](gpointer p) -> gboolean {
        auto* self = static_cast<Application*>(p);
        self->page_limit_ = 0;
        log::warn(log::kFrameworkTarget, "the main page did not finish in time; stopping without it");
        self->finish_stop();
        return G_SOURCE_REMOVE;
    }, this);
    (void)app_->emit_to("main", kCloseRequestedEvent, "null");
}

void Application::finish_stop() {
    if (stopped_) return;
    stopped_ = true;
    if (page_limit_) g_source_remove(page_limit_);
    page_limit_ = 0;
    if (page_answer_) app_->unlisten(page_answer_);
    page_answer_ = 0;
    windows_.destroy_all();
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

// Views and the web context go first, so the engine's helper processes write what they
// hold (local storage, cookies) and end while the program waits for them.
void Application::release_web_engine() {
    stopped_ = true;  // the loop is over: windows going now stop nothing
    windows_.destroy_all();
    if (ctx_) g_object_unref(ctx_);
    ctx_ = nullptr;
    bridge_.stop();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self_ptr) {
    auto* self = static_cast<Application*>(self_ptr);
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

void Application::ensure_started() {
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

void Application::setup_context() {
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
    webkit_web_context_register_uri_scheme(ctx_, "app", &Application::on_scheme, this, nullptr);
    auto* sm = webkit_web_context_get_security_manager(ctx_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
    bridge_.start(*app_);
    if (automation_) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        webkit_web_context_set_automation_allowed(ctx_, TRUE);
        g_signal_connect(ctx_, "automation-started", G_CALLBACK(&Application::on_automation), this);
    }
}

void Application::on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer self_ptr) {
    auto* self = static_cast<Application*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->opts_.automation_name.c_str());
    int maj = 0, min = 0, mic = 0;
    if (self->app_->context().version) sscanf(self->app_->context().version->c_str(), "%d.%d.%d", &maj, &min, &mic);
    webkit_application_info_set_version(info, maj, min, mic);
    webkit_automation_session_set_application_info(s, info);
    webkit_application_info_unref(info);
    g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
        auto* me = static_cast<Application*>(p);
        if (me->handed_to_driver_) return nullptr;
        auto w = me->windows_.find("main");
        if (!w || !w->view_) return nullptr;
        me->handed_to_driver_ = true;
        return w->view_;
    }), self);
}

void Application::on_scheme(WebKitURISchemeRequest* req, gpointer self_ptr) {
    serve_page_request(req, *static_cast<Application*>(self_ptr)->app_);
}

}  // namespace corvanta::fw::gtk
