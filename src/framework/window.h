#pragma once
// A native window hosting one web view. Operations run on the GUI thread; queries wait for it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "framework/icon.h"
#include "framework/result.h"

namespace corvanta::fw {

// How a window is declared (by the configuration or by a command at run time).
struct WindowDecl {
    std::string label = "main";
    std::string url = "index.html";  // a page of the app, or an absolute URL
    std::string title;
    double width = 800, height = 600;  // logical pixels
    std::optional<double> x, y;        // logical pixels
    std::optional<double> min_width, min_height;
    bool center = false;
    bool resizable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
    bool create = true;  // created at start
    // A window whose page process this window's page joins, where it is open; none or not open:
    // a process of its own. Pages of one origin gain no isolation from two processes.
    std::string shares_process_with;
    std::optional<RgbaIcon> icon;  // the window's own icon; none: the default window icon
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
    // Outer frame in physical pixels.
    virtual Result<std::pair<int32_t, int32_t>> outer_position() = 0;
    virtual Result<std::pair<uint32_t, uint32_t>> outer_size() = 0;
    virtual Result<void> set_position(int32_t x, int32_t y) = 0;  // physical pixels
    virtual Result<void> set_size(uint32_t w, uint32_t h) = 0;    // physical pixels
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<void> close() = 0;
    virtual Result<double> scale_factor() = 0;
    // The URL currently shown by the window's web view.
    virtual std::string url() const = 0;
};

}  // namespace corvanta::fw
