/*
 * Builds the GTK window and web view of a declaration, keeps the open windows in a list by label,
 * and wires the signals that follow a window's life. open_window connects its handlers before it
 * lists the window and starts the load; from then on the "destroy" handler is what takes it off
 * the list and nulls its widget pointers. Code that still holds a GtkWin must therefore check
 * those pointers. The list has a mutex because it is read from any thread, while the widgets
 * belong to the GTK thread.
 */
#include "framework/gtk/window_gtk.h"

#include <chrono>

#include "framework/gtk/bridge_gtk.h"
#include "framework/gtk/icon_gtk.h"
#include "framework/gtk/permissions_gtk.h"
#include "framework/gtk/platform_gtk.h"
#include "framework/log.h"

namespace corvanta::fw::gtk {

namespace {

// What a view's signals reach; the window itself is looked up by its label, as it may be gone.
struct ViewCtx {
    // Plain pointers: the app and the list must outlive the view's signals.
    App* app;
    WindowList* windows;
    std::string label;
    // Set only for the "destroy" handler of the main window; empty elsewhere, so it is tested
    // before the call.
    std::function<void(bool asked)> closed = nullptr;  // the main window's: it stops the program
};

// The page's process ended: the page comes back, unless it keeps ending.
void on_process_ended(App& app, GtkWin& w, WebKitWebProcessTerminationReason why) {
    if (!w.view_) return;
    const char* reason = why == WEBKIT_WEB_PROCESS_CRASHED               ? "it crashed"
                         : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded the memory limit"
                                                                          : "it was terminated";
    // The recovery state counts this end at a steady time, which clock changes do not move, and
    // says whether to stop reloading.
    bool give_up = w.recovery_.ended(std::chrono::steady_clock::now());
    const std::string again = reload_address(w.home_url_, w.url());
    log::error(log::kFrameworkTarget, "the page process of window `" + w.label() + "` ended (" + reason + "); " +
                                          (give_up ? "showing the error page" : "loading " + again + " again"));
    // The listeners belonged to the page that just ended, so they go whichever page is loaded
    // next.
    app.clear_view_listeners(w.label());
    if (!give_up) {
        webkit_web_view_load_uri(w.view_, again.c_str());
        return;
    }
    webkit_web_view_load_html(w.view_, error_page(w.home_url_).c_str(), "about:blank");
}

}  // namespace

std::shared_ptr<GtkWin> WindowList::find(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<GtkWin> WindowList::find_by_channel(std::string_view channel) {
    std::lock_guard<std::mutex> l(m_);
    std::shared_ptr<GtkWin> found;
    // The loop does not stop at a match, and the comparison stands first in the condition so that
    // it runs even for a window without a view. An empty channel matches nothing.
    for (auto& [label, w] : windows_)
        if (same_secret(w->channel_, channel) && w->view_ && !channel.empty()) found = w;
    return found;
}

std::vector<std::string> WindowList::labels() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> v;
    for (auto& [k, w] : windows_) v.push_back(k);
    return v;
}

void WindowList::add(std::shared_ptr<GtkWin> w) {
    std::lock_guard<std::mutex> l(m_);
    // std::move is only a cast here, so the label can still be read for the key. A window already
    // listed under that label is replaced.
    windows_[w->label()] = std::move(w);
}

std::shared_ptr<GtkWin> WindowList::take(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    // Moved out to the caller, so the list's reference is not the one that ends the window under
    // the lock.
    auto w = std::move(it->second);
    windows_.erase(it);
    return w;
}

void WindowList::destroy_all() {
    std::vector<std::shared_ptr<GtkWin>> open;
    {
        std::lock_guard<std::mutex> l(m_);
        // Copied first because destroying a window runs its "destroy" handler, which calls take():
        // that locks the same non-recursive mutex and erases from the map being walked.
        for (auto& [label, w] : windows_) open.push_back(w);
    }
    for (auto& w : open)
        if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
}

Result<std::shared_ptr<Window>> open_window(const WindowHost& host, const WindowDecl& d) {
    App& app = host.app;
    if (host.windows.find(d.label)) return Error("a window with the label `" + d.label + "` already exists");
    // Loaded before any widget exists, so a bad icon leaves nothing to undo.
    auto icon = window_icon_for(d, app.context());
    if (!icon) return std::move(icon).take_error();
    auto w = std::make_shared<GtkWin>(d.label);
    GtkWidget* win = gtk_application_window_new(host.gtk_app);
    if (auto r = set_window_icon(GTK_WINDOW(win), *icon); !r) {
        // No handler is connected and nothing is listed yet, so this destroy is the whole cleanup.
        gtk_widget_destroy(win);
        return std::move(r).take_error();
    }
    gtk_window_set_title(GTK_WINDOW(win), d.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(d.width), static_cast<int>(d.height));
    gtk_window_set_resizable(GTK_WINDOW(win), d.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), d.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), d.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), d.skip_taskbar);
    // `focus` is whether the window takes the focus when it appears; it can always take it later.
    gtk_window_set_focus_on_map(GTK_WINDOW(win), d.focus);
    if (d.min_width || d.min_height) {
        GdkGeometry g{};
        // With only one minimum given the other becomes 1: a min_width of 400 alone gives 400 x 1.
        g.min_width = static_cast<int>(d.min_width.value_or(1));
        g.min_height = static_cast<int>(d.min_height.value_or(1));
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (d.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (d.x && d.y) gtk_window_move(GTK_WINDOW(win), static_cast<int>(*d.x), static_cast<int>(*d.y));
    if (d.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        // The visual has to be set before the window is realized. A screen without an RGBA visual
        // returns null, and the window keeps its default one.
        if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, v);
        gtk_widget_set_app_paintable(win, TRUE);
    }

    // Made before the view, as WebKit takes the content manager only at construction.
    WebKitUserContentManager* ucm = host.bridge.content_manager(w);

    // A related view shares the other view's web context as well as its process.
    std::shared_ptr<GtkWin> peer = d.shares_process_with.empty() ? nullptr : host.windows.find(d.shares_process_with);
    // Null when no peer is named, none is listed or its view is gone; the view then uses the
    // host's context.
    WebKitWebView* related = peer ? peer->view_ : nullptr;
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                                        "is-controlled-by-automation", host.automation, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "user-content-manager",
                                                        ucm, "is-controlled-by-automation", host.automation, nullptr));
    // The view holds its own reference by now.
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(s, app.context().devtools);
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    answer_permission_requests(view, d.label);
    if (d.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    // GTK sizes a window that cannot be resized by its content, not by its default size.
    if (!d.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(d.width), static_cast<int>(d.height));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    // These pointers hold no reference: the container owns the view, and the "destroy" handler
    // below nulls both.
    w->win_ = win;
    w->view_ = view;
    connect_owned(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer p) {
        // A weak reference, so the connection does not keep the GtkWin alive. The address is
        // copied under its mutex, which lets url() answer on any thread.
        if (auto sp = static_cast<std::weak_ptr<GtkWin>*>(p)->lock()) {
            const char* u = webkit_web_view_get_uri(v);
            sp->set_url(u ? u : "");
        }
    }), new std::weak_ptr<GtkWin>(w));
    connect_owned(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
        auto* c = static_cast<ViewCtx*>(p);
        // Committed is the moment the new page replaces the old one. Clearing at the start of a
        // load would silence a page that stays when the load fails.
        if (ev == WEBKIT_LOAD_COMMITTED) c->app->clear_view_listeners(c->label);
    }), new ViewCtx{&app, &host.windows, d.label});
    connect_owned(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer p) {
        auto* c = static_cast<ViewCtx*>(p);
        // The shared pointer keeps the window object alive while its handler runs.
        if (auto w = c->windows->find(c->label)) on_process_ended(*c->app, *w, why);
    }), new ViewCtx{&app, &host.windows, d.label});
    // The main window never just goes: the program stops with it, after its page had its say.
    const bool is_main = d.label == "main" && host.main_closed;
    if (is_main) {
        using Closed = std::function<void(bool)>;
        auto asked = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
            (*static_cast<Closed*>(p))(true);
            // TRUE stops GTK from destroying the window, so its page is still there while the
            // program winds down.
            return TRUE;
        };
        connect_owned(win, "delete-event", G_CALLBACK(asked), new Closed(host.main_closed));
        // Its X window destroyed from outside (xdotool windowclose): the view and its page live on
        // until the program stops, so the page still finishes first.
        connect_owned(win, "destroy-event", G_CALLBACK(asked), new Closed(host.main_closed));
        connect_owned(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) { (*static_cast<Closed*>(p))(true); }),
                      new Closed(host.main_closed));
    } else {
        // The view is a child of the window, so the bare window pointer is valid whenever this
        // fires.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer win) {
            gtk_widget_destroy(GTK_WIDGET(win));
        }), win);
    }
    connect_owned(win, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
        if (auto sp = static_cast<std::weak_ptr<GtkWin>*>(p)->lock()) {
            // Other state changes, such as maximizing, leave this bit out of the mask and must not
            // overwrite the fullscreen state that was requested.
            if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
                sp->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        }
        return FALSE;
    }), new std::weak_ptr<GtkWin>(w));
    connect_owned(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* c = static_cast<ViewCtx*>(p);
        // Off the list first, then the pointers are nulled: a caller still holding the window gets
        // the "is closed" error from its methods instead of touching a destroyed widget.
        if (auto w = c->windows->take(c->label)) { w->win_ = nullptr; w->view_ = nullptr; }
        if (c->closed) c->closed(false);
    }), new ViewCtx{&app, &host.windows, d.label, is_main ? host.main_closed : nullptr});
    // Listed past the last step that can fail, so a failed open leaves no entry behind.
    host.windows.add(w);
    std::string url = d.url;
    // A full address is kept. Otherwise the page is local: "settings.html" becomes the page origin
    // plus "/settings.html", while "index.html" and an empty address both become the origin plus
    // "/".
    if (url.find("://") == std::string::npos) {
        if (url == "index.html") url.clear();
        url = std::string(kPageOrigin) + "/" + url;
    }
    // Set by hand so that url() has an answer before the first "notify::uri"; home_url_ stays
    // fixed as the page to recover to.
    w->set_url(url);
    w->home_url_ = url;
    webkit_web_view_load_uri(view, url.c_str());
    if (d.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (d.fullscreen) { w->fullscreen_ = true; gtk_window_fullscreen(GTK_WINDOW(win)); }
    // A hidden window is still realized, which gives it the GdkWindow that outer_position() and
    // outer_size() need. show() later shows the view along with it.
    if (d.visible) gtk_widget_show_all(win);
    else gtk_widget_realize(win);
    return std::shared_ptr<Window>(w);
}

}  // namespace corvanta::fw::gtk
