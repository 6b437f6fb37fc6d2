#pragma once
// Tray icons: the declaration the framework creates one from at start, and the small interface
// behind which the desktop's notification area sits (a StatusNotifierItem; a fake in tests).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/icon.h"
#include "framework/result.h"

namespace corvanta::fw {

struct TrayDecl {
    std::optional<std::string> id;  // none: "main"
    bool icon_as_template = false;
    bool show_menu_on_left_click = true;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

inline constexpr const char* kDefaultTrayId = "main";

// What a tray icon shows. The image is a checked copy: a rejected one is dropped before this.
struct TrayOptions {
    std::string id;
    std::optional<RgbaIcon> icon;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    bool icon_as_template = false;
    bool show_menu_on_left_click = true;
};
TrayOptions tray_options(const TrayDecl& decl, const std::optional<RgbaIcon>& image);

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    virtual Result<void> set_tooltip(std::optional<std::string> tooltip) = 0;
    virtual Result<void> set_title(std::optional<std::string> title) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Made means shown (or registered to be shown when the desktop's host appears).
    virtual Result<std::shared_ptr<TrayIcon>> create(const TrayOptions& options) = 0;
};

// A StatusNotifierItem on the session bus, registered with the StatusNotifierWatcher whenever
// one is there. Fails when there is no session bus.
std::shared_ptr<TrayHost> status_notifier_host();

// ARGB32 in network byte order, as a StatusNotifierItem's IconPixmap carries it: the checked
// pixels of `icon`, then copies scaled down by whole factors (256, 64, 32, 16 where they fit).
struct ArgbPixmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> argb;
};
Result<std::vector<ArgbPixmap>> tray_pixmaps(const RgbaIcon& icon);

}  // namespace corvanta::fw
