#include "platform/input/paste.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/x11.h"

namespace corvanta::input {
namespace {

// Long enough for a loaded window manager to move the focus.
constexpr auto kActivateWait = std::chrono::milliseconds(1500);
constexpr auto kActivatePoll = std::chrono::milliseconds(15);

// A 32-bit property of `type`; empty when it is not set (or the window is gone).
std::vector<unsigned long> longs(::Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1L << 16, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data) {
        if (format == 32 && actual == type) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + n);
        }
        XFree(data);
    }
    return out;
}

std::optional<Window> active_window(::Display* d) {
    auto a = longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (a.empty() || a[0] == 0) return std::nullopt;
    return Window(a[0]);
}

// The window or the nearest ancestor that names its process is this process's.
bool ours(::Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (w != 0 && w != root) {
        auto pid = longs(d, w, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty()) return pid[0] == static_cast<unsigned long>(getpid());
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

// The window the keys would reach now: the window manager's active one, else the X focus.
Window focused(::Display* d) {
    if (auto a = active_window(d)) return *a;
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    return w == PointerRoot ? 0 : w;
}

// Another program's window a user can type into, topmost first: the one in use before ours.
std::optional<Window> other_window(::Display* d) {
    const Window root = DefaultRootWindow(d);
    auto stack = longs(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    const Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Window w = *it;
        if (ours(d, w)) continue;
        auto state = longs(d, w, "_NET_WM_STATE", XA_ATOM);
        if (std::find(state.begin(), state.end(), hidden) != state.end()) continue;
        auto type = longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        if (!type.empty() && type[0] != normal && type[0] != dialog) continue;
        return w;
    }
    return std::nullopt;
}

// As a pager asks, so the window manager does not refuse it as focus stealing.
bool activate(::Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    const auto until = std::chrono::steady_clock::now() + kActivateWait;
    while (std::chrono::steady_clock::now() < until) {
        if (active_window(d) == w) return true;
        std::this_thread::sleep_for(kActivatePoll);
    }
    return false;
}

class XTestPasteSender : public PasteSender {
public:
    explicit XTestPasteSender(std::string display) : display_(std::move(display)) {}

    fw::Result<void> open() override {
        auto conn = x11::Connection::open(display_.empty() ? nullptr : display_.c_str());
        if (!conn) return std::move(conn).take_error();
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(conn->get(), &event_base, &error_base, &major, &minor))
            return fw::Error("the X server has no XTest extension");
        conn_.emplace(std::move(conn).value());
        return fw::Ok();
    }

    fw::Result<void> send() override {
        if (!conn_) return fw::Error("the paste sender is not open");
        ::Display* d = conn_->get();
        // The core keymap lists every group, so v is found whichever layout group is active.
        const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
        const KeyCode v = XKeysymToKeycode(d, XK_v);
        if (control == 0 || v == 0) return fw::Error("the keyboard map has no Control_L or v key");
        if (auto target = target_window(); !target) return std::move(target).take_error();
        x11::Trap trap(d);
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, v, True, CurrentTime);
        XTestFakeKeyEvent(d, v, False, CurrentTime);
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        XSync(d, False);
        if (auto e = trap.pop()) return fw::Error(*e);
        return fw::Ok();
    }

private:
    // Moves the focus off our own window first. Windows that vanish while they are looked at
    // raise errors this trap drops: they are simply not candidates.
    fw::Result<void> target_window() {
        ::Display* d = conn_->get();
        x11::Trap lookups(d);
        const Window now = focused(d);
        if (now == 0 || !ours(d, now)) return fw::Ok();
        auto other = other_window(d);
        if (!other) return fw::Error(kNoOtherWindow);
        if (!activate(d, *other)) return fw::Error("the window to paste into did not take the focus");
        return fw::Ok();
    }

    std::string display_;
    std::optional<x11::Connection> conn_;
};

}  // namespace

std::unique_ptr<PasteSender> xtest_paste_sender(const std::string& display) {
    return std::make_unique<XTestPasteSender>(display);
}

}  // namespace corvanta::input
