#pragma once
// The GtkApplication: one instance (a second start hands its command line over), the web
// context with the page scheme and the bridge's endpoint, WebDriver automation behind
// --automation, and the run loop with its stop signals.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "framework/gtk/bridge_gtk.h"
#include "framework/gtk/platform_gtk.h"
#include "framework/gtk/window_gtk.h"

namespace corvanta::fw::gtk {

class Application {
public:
    Application(Options o, WindowList& windows, Bridge& bridge);
    int run(App& app);
    void exit(int code);
    // Ends the program with status 0, on the GTK thread: the other windows go at once, the main
    // window's page is told (kCloseRequestedEvent) and gets until its answer, or a time limit, to
    // finish what it has in progress; then every window goes and the loop ends. `why` completes
    // the log line "Stopping ..."; asked again, `insist` stops without waiting any longer.
    void stop(const std::string& why, bool insist = false);
    // What windows are made in: there once the first command line has started the app.
    WindowHost window_host(App& app);

private:
    GtkApplication* new_application(GApplicationFlags flags);

    // A stop signal ends the program as closing its windows does, with status 0.
    struct SignalWatch {
        int sig;
        Application* self;
    };
    static gboolean on_stop_signal(gpointer p);
    void finish_stop();
    void release_web_engine();
    static int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self_ptr);
    void ensure_started();
    void setup_context();
    static void on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer self_ptr);
    static void on_scheme(WebKitURISchemeRequest* req, gpointer self_ptr);

    Options opts_;
    bool automation_;
    WindowList& windows_;
    Bridge& bridge_;
    App* app_ = nullptr;
    GtkApplication* gapp_ = nullptr;
    WebKitWebContext* ctx_ = nullptr;
    bool started_ = false;
    bool handed_to_driver_ = false;
    int exit_code_ = -1;
    bool stopping_ = false;
    bool stopped_ = false;      // the windows are gone and the loop is told to end
    guint page_limit_ = 0;      // the wait for the main page's answer
    int page_answer_ = 0;       // its listener
    SignalWatch signal_watches_[3] = {{SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGHUP, nullptr}};
};

}  // namespace corvanta::fw::gtk
