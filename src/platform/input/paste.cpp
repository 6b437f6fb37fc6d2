#include "platform/input/paste.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

#include "platform/x11/x11.h"

namespace corvanta::input {
namespace {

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
    std::string display_;
    std::optional<x11::Connection> conn_;
};

}  // namespace

std::unique_ptr<PasteSender> xtest_paste_sender(const std::string& display) {
    return std::make_unique<XTestPasteSender>(display);
}

}  // namespace corvanta::input
