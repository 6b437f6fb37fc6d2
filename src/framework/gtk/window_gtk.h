#pragma once
// A window of the platform: a GTK window holding one web view, reached from any thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/gtk_thread.h"
#include "framework/recovery.h"
#include "utils/secret.h"

namespace corvanta::fw::gtk {

class Bridge;

class GtkWin : public Window {
public:
    explicit GtkWin(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }

    Result<void> minimize() override {
        return op([](GtkWindow* w) { gtk_window_iconify(w); });
    }
    Result<void> maximize() override {
        return op([](GtkWindow* w) { gtk_window_maximize(w); });
    }
    Result<bool> is_fullscreen() override {
        return on_main([this]() -> Result<bool> {
            if (!win_) return closed_error();
            return fullscreen_.load();
        });
    }
    Result<void> set_fullscreen(bool on) override {
        return op([this, on](GtkWindow* w) {
            fullscreen_ = on;  // window managers confirm late; the request is the state
            on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
        });
    }
    Result<void> set_always_on_top(bool on) override {
        return op([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
    }
    Result<std::pair<int32_t, int32_t>> outer_position() override {
        return on_main([this]() -> Result<std::pair<int32_t, int32_t>> {
            auto r = frame();
            if (!r) return std::move(r).take_error();
            return std::make_pair(r->x, r->y);
        });
    }
    Result<std::pair<uint32_t, uint32_t>> outer_size() override {
        return on_main([this]() -> Result<std::pair<uint32_t, uint32_t>> {
            auto r = frame();
            if (!r) return std::move(r).take_error();
            return std::make_pair(static_cast<uint32_t>(r->width), static_cast<uint32_t>(r->height));
        });
    }
    Result<void> set_position(int32_t x, int32_t y) override {
        return op([x, y](GtkWindow* w) {
            int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            gtk_window_move(w, x / s, y / s);
        });
    }
    Result<void> set_size(uint32_t wd, uint32_t ht) override {
        return op([wd, ht](GtkWindow* w) {
            int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            gtk_window_resize(w, std::max<int>(1, wd / s), std::max<int>(1, ht / s));
        });
    }
    Result<void> show() override {
        return op([](GtkWindow* w) { gtk_widget_show_all(GTK_WIDGET(w)); });
    }
    Result<void> hide() override {
        return op([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }
    Result<bool> is_visible() override {
        return on_main([this]() -> Result<bool> {
            if (!win_) return closed_error();
            return static_cast<bool>(gtk_widget_get_visible(win_));
        });
    }
    Result<void> close() override {
        return op([](GtkWindow* w) { gtk_window_close(w); });
    }
    Result<double> scale_factor() override {
        return on_main([this]() -> Result<double> {
            if (!win_) return closed_error();
            return static_cast<double>(gtk_widget_get_scale_factor(win_));
        });
    }
    std::string url() const override {
        std::lock_guard<std::mutex> l(url_m_);
        return url_;
    }

    void set_url(std::string u) {
        std::lock_guard<std::mutex> l(url_m_);
        url_ = std::move(u);
    }

    GtkWidget* win_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> fullscreen_{false};
    std::string home_url_;  // the page the view was opened on
    const std::string channel_ = random_key();  // names the view to the loopback endpoint
    PageRecovery recovery_;  // GTK thread only

private:
    Error closed_error() const { return Error("window `" + label_ + "` is closed"); }
    template <class F>
    Result<void> op(F f) {
        return on_main([this, f]() -> Result<void> {
            if (!win_) return closed_error();
            f(GTK_WINDOW(win_));
            return Ok();
        });
    }
    // The outer frame (decorations included) in physical pixels.
    Result<GdkRectangle> frame() {
        if (!win_) return closed_error();
        GdkWindow* gw = gtk_widget_get_window(win_);
        if (!gw) return Error("window `" + label_ + "` is not realized");
        GdkRectangle r{};
        gdk_window_get_frame_extents(gw, &r);
        int s = gdk_window_get_scale_factor(gw);
        return GdkRectangle{r.x * s, r.y * s, r.width * s, r.height * s};
    }

    std::string label_;
    mutable std::mutex url_m_;
    std::string url_;
};

// The open windows by label, reached from any thread.
class WindowList {
public:
    std::shared_ptr<GtkWin> find(const std::string& label);
    // Every view's channel is compared, in the same time whatever the guess.
    std::shared_ptr<GtkWin> find_by_channel(std::string_view channel);
    std::vector<std::string> labels();
    void add(std::shared_ptr<GtkWin> w);
    // Out of the list; none when it was not in it.
    std::shared_ptr<GtkWin> take(const std::string& label);
    // Destroys the GTK window of each, outside the lock: each leaves the list as it goes.
    void destroy_all();

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<GtkWin>> windows_;
};

// What a window is made in: the application's GTK side and the page's bridge.
struct WindowHost {
    App& app;
    GtkApplication* gtk_app;
    WebKitWebContext* context;
    bool automation;
    WindowList& windows;
    Bridge& bridge;
    // The main window was asked to close (true: its close button, the window manager, its page's
    // window.close()) or is gone unasked (false): the program stops, as no window can bring it back.
    std::function<void(bool asked)> main_closed;
};

// On the GTK thread: the window of `d` with its view on the way to its page, listed in
// `host.windows` until it is destroyed.
Result<std::shared_ptr<Window>> open_window(const WindowHost& host, const WindowDecl& d);

}  // namespace corvanta::fw::gtk
