#include "platform/x11/x11.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <vector>

namespace corvanta::x11 {
namespace {

using Handler = int (*)(::Display*, ::XErrorEvent*);

// Per connection of ours: the open traps, innermost last, each with its first error.
struct Registry {
    // Recursive: an error raised while a connection closes comes back into the handler on the
    // closing thread, which holds the lock so no new connection can take the freed address first.
    std::recursive_mutex m;
    std::map<::Display*, std::vector<std::optional<std::string>>> traps;
    Handler previous = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: the handler may run during exit
    return *r;
}

int on_error(::Display* d, ::XErrorEvent* e) {
    auto& r = registry();
    std::unique_lock<std::recursive_mutex> l(r.m);
    auto it = r.traps.find(d);
    if (it == r.traps.end()) {
        Handler previous = r.previous;
        l.unlock();
        return previous ? previous(d, e) : 0;
    }
    auto& stack = it->second;
    if (!stack.empty() && !stack.back()) {
        char text[256] = {0};
        XGetErrorText(d, e->error_code, text, sizeof text);
        stack.back() = std::string(text);
    }
    return 0;  // an error outside a trap is dropped
}

}  // namespace

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = registry();
        std::lock_guard<std::recursive_mutex> l(r.m);
        r.previous = XSetErrorHandler(on_error);
    });
}

fw::Result<Connection> Connection::open(const char* name) {
    install_error_handler();
    ::Display* d = XOpenDisplay(name);
    if (!d) return fw::Error(std::string("cannot open display \"") + XDisplayName(name) + "\"");
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> l(r.m);
    r.traps[d];
    return Connection(d);
}

Connection::~Connection() {
    if (!display_) return;
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> l(r.m);
    XCloseDisplay(display_);
    r.traps.erase(display_);
}

Trap::Trap(::Display* d) : display_(d) {
    XSync(display_, False);  // earlier requests' errors are not this trap's
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> l(r.m);
    auto it = r.traps.find(display_);
    if (it != r.traps.end()) it->second.emplace_back();
}

Trap::~Trap() { (void)pop(); }

std::optional<std::string> Trap::pop() {
    if (popped_) return std::nullopt;
    popped_ = true;
    XSync(display_, False);
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> l(r.m);
    auto it = r.traps.find(display_);
    if (it == r.traps.end() || it->second.empty()) return std::nullopt;
    auto first = std::move(it->second.back());
    it->second.pop_back();
    return first;
}

}  // namespace corvanta::x11
