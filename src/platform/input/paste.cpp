#include "platform/input/paste.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11/x11.h"

namespace corvanta::input {

std::optional<PasteFailure> send_paste(const std::string& display) {
    auto conn = x11::Connection::open(display.empty() ? nullptr : display.c_str());
    if (!conn) return PasteFailure{PasteFailure::Kind::Unavailable, conn.error()};
    ::Display* d = conn->get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
        return PasteFailure{PasteFailure::Kind::Unavailable, "the X server has no XTest extension"};
    // The core keymap lists every group, so v is found whichever layout group is active.
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (control == 0 || v == 0)
        return PasteFailure{PasteFailure::Kind::Refused, "the keyboard map has no Control_L or v key"};
    x11::Trap trap(d);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    if (auto e = trap.pop()) return PasteFailure{PasteFailure::Kind::Refused, *e};
    return std::nullopt;
}

}  // namespace corvanta::input
