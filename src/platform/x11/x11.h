#pragma once
// Our own X connections and the one X error handler of the process. Xlib's handler is global and
// its default ends the process; ours turns errors on our connections into texts (inside a trap)
// or drops them, and hands every error of another display (GDK's) to the handler it replaced.
//
//   auto c = x11::Connection::open();           // never GTK's display
//   x11::Trap trap(c->get());
//   XGetImage(...);
//   if (auto e = trap.pop()) return fw::Error(*e);  // the first error, as XGetErrorText gives it
#include <optional>
#include <string>

#include "framework/result.h"

// Xlib's Display, without pulling its macros (None, Bool, Status...) into every includer.
struct _XDisplay;

namespace corvanta::x11 {

using XDisplay = ::_XDisplay;

// Installs the handler once per process. The setup hook calls it after GTK has opened its
// display; a connection opened earlier installs it itself.
void install_error_handler();

// One connection of our own, for one user on one thread at a time.
class Connection {
public:
    // nullptr: $DISPLAY. An error text when it is unset or the server cannot be reached.
    static fw::Result<Connection> open(const char* name = nullptr);
    Connection(Connection&& o) noexcept : display_(o.display_) { o.display_ = nullptr; }
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    XDisplay* get() const { return display_; }

private:
    explicit Connection(XDisplay* d) : display_(d) {}
    XDisplay* display_;
};

// Catches the errors of the requests made on one connection while it is alive. Traps nest;
// each pop (or the destructor) syncs first, so every request before it has been answered.
class Trap {
public:
    explicit Trap(XDisplay* d);
    Trap(const Trap&) = delete;
    Trap& operator=(const Trap&) = delete;
    ~Trap();

    // The first error since the trap was pushed, or none. Ends the trap.
    std::optional<std::string> pop();

private:
    XDisplay* display_;
    bool popped_ = false;
};

}  // namespace corvanta::x11
