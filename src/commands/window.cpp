// Commands on the calling window; window errors pass through unchanged.
#include "commands/window.h"

namespace corvanta::commands {

namespace {

// The value is true on success; a failure travels as the window's own error, not as false.
fw::Result<bool> minimize_window(fw::Window& w) {
    auto r = w.minimize();
    if (!r) return std::move(r).take_error();
    return true;
}

fw::Result<bool> maximize_window(fw::Window& w) {
    auto r = w.maximize();
    if (!r) return std::move(r).take_error();
    return true;
}

// Reads the state first and sets its opposite. The returned bool is the new state, so false means
// that full screen was left, not that the call failed.
fw::Result<bool> toggle_fullscreen(fw::Window& w) {
    auto now = w.is_fullscreen();
    if (!now) return std::move(now).take_error();
    bool next = !*now;
    auto r = w.set_fullscreen(next);
    if (!r) return std::move(r).take_error();
    return next;
}

fw::Result<bool> set_always_on_top(fw::Window& w, bool always_on_top) {
    auto r = w.set_always_on_top(always_on_top);
    if (!r) return std::move(r).take_error();
    return true;
}

// Both queries must succeed; the first error is returned in place of partial bounds. The
// initializer follows the field order of WindowBounds: x, y, width, height.
fw::Result<WindowBounds> get_window_bounds(fw::Window& w) {
    auto pos = w.outer_position();
    if (!pos) return std::move(pos).take_error();
    auto size = w.outer_size();
    if (!size) return std::move(size).take_error();
    return WindowBounds{pos->first, pos->second, size->first, size->second};
}

}  // namespace

void declare_window(fw::CommandTable& t) {
    t.add("get_window_bounds", get_window_bounds, fw::window_handle);
    t.add("maximize_window", maximize_window, fw::window_handle);
    t.add("minimize_window", minimize_window, fw::window_handle);
    // The argument is looked up as "alwaysOnTop", unlike the C++ parameter name.
    t.add("set_always_on_top", set_always_on_top, fw::window_handle, fw::arg<bool>("alwaysOnTop"));
    t.add("toggle_fullscreen", toggle_fullscreen, fw::window_handle);
}

}  // namespace corvanta::commands
