#include "platform/x11/selection.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <cstring>

namespace corvanta::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The next event on `w` that `wanted` accepts; false when `end` passes first.
template <class F>
bool wait_for(::Display* d, ::Window w, XEvent& ev, Clock::time_point end, F wanted) {
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &ev);
            if (ev.xany.window == w && wanted(ev)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        (void)poll(&p, 1, static_cast<int>(left));
    }
}

struct Property {
    Atom type = 0;
    std::string bytes;
};

// Reads `prop` of `w` whole and deletes it (which, in a large transfer, asks for the next piece).
// Stops with `too_large` set once `out` would pass `room` bytes.
std::optional<Property> take(::Display* d, ::Window w, Atom prop, size_t room, bool& too_large) {
    Property out;
    too_large = false;
    long offset = 0;  // in 32-bit units, as the protocol counts
    unsigned long after = 0;
    do {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, prop, offset, 1L << 20, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) != Success)
            return std::nullopt;
        out.type = type;
        if (data) {
            // Xlib hands 32-bit items over as longs.
            const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            // What is left is counted in the protocol's bytes, which a long only widens.
            if (n * unit + after > room - out.bytes.size()) {
                XFree(data);
                too_large = true;
                return std::nullopt;
            }
            out.bytes.append(reinterpret_cast<const char*>(data), n * unit);
            XFree(data);
        }
        offset += static_cast<long>(n * static_cast<unsigned long>(format / 8) / 4);
    } while (after > 0);
    XDeleteProperty(d, w, prop);
    return out;
}

}  // namespace

fw::Result<std::optional<std::string>> read_selection(Connection& c, const char* selection, const char* target,
                                                      std::chrono::milliseconds limit, size_t max_bytes) {
    ::Display* d = c.get();
    if (!max_bytes) max_bytes = std::string().max_size();
    const auto end = Clock::now() + limit;
    Trap trap(d);
    const Atom sel = XInternAtom(d, selection, False);
    if (XGetSelectionOwner(d, sel) == None) return std::optional<std::string>();
    const Atom prop = XInternAtom(d, "CORVANTA_SELECTION", False), incr = XInternAtom(d, "INCR", False);
    struct OwnWindow {
        ::Display* d;
        ::Window w;
        ~OwnWindow() { XDestroyWindow(d, w); }
    } own{d, XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)};
    // Before the request, so no piece of a large transfer is announced unseen.
    XSelectInput(d, own.w, PropertyChangeMask);
    XConvertSelection(d, sel, XInternAtom(d, target, False), prop, own.w, CurrentTime);
    XFlush(d);

    const auto timed_out = [&] { return fw::Error(std::string("no answer for the selection ") + selection +
                                                  " as " + target + " in time"); };
    XEvent ev;
    if (!wait_for(d, own.w, ev, end, [](const XEvent& e) { return e.type == SelectionNotify; })) return timed_out();
    if (ev.xselection.property == None) return std::optional<std::string>();
    const auto over = [&] { return fw::Error(std::string("the selection ") + selection + " as " + target +
                                             " is larger than " + std::to_string(max_bytes) + " bytes"); };
    bool too_large = false;
    auto first = take(d, own.w, prop, max_bytes, too_large);
    if (too_large) return over();
    if (auto e = trap.pop()) return fw::Error(*e);
    if (!first || first->type == None) return std::optional<std::string>();
    if (first->type != incr) return std::optional<std::string>(std::move(first->bytes));

    // A large transfer: each new value of the property is the next piece, an empty one the end.
    Trap pieces(d);
    std::string all;
    for (;;) {
        if (!wait_for(d, own.w, ev, end, [prop](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.atom == prop && e.xproperty.state == PropertyNewValue;
            }))
            return timed_out();
        auto piece = take(d, own.w, prop, max_bytes - all.size(), too_large);
        if (too_large) return over();
        // A piece that cannot be read leaves the data short: never answered as if whole.
        if (!piece) {
            auto e = pieces.pop();
            return fw::Error(e ? *e : std::string("the selection ") + selection + " broke off as " + target);
        }
        if (piece->bytes.empty()) break;
        all += piece->bytes;
    }
    if (auto e = pieces.pop()) return fw::Error(*e);
    return std::optional<std::string>(std::move(all));
}

fw::Result<std::vector<std::string>> read_targets(Connection& c, const char* selection,
                                                  std::chrono::milliseconds limit) {
    // Far more names than any owner offers.
    constexpr size_t kMaxTargetBytes = size_t(1) << 16;
    auto raw = read_selection(c, selection, "TARGETS", limit, kMaxTargetBytes);
    if (!raw) return std::move(raw).take_error();
    std::vector<std::string> names;
    if (!*raw) return names;
    ::Display* d = c.get();
    Trap trap(d);  // an atom the server does not know is left out
    const std::string& items = **raw;
    for (size_t at = 0; at + sizeof(long) <= items.size(); at += sizeof(long)) {
        unsigned long atom = 0;
        std::memcpy(&atom, items.data() + at, sizeof atom);
        if (char* name = XGetAtomName(d, static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    (void)trap.pop();
    return names;
}

}  // namespace corvanta::x11
