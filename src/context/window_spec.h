#pragma once
// The declaration of one window: every field with the value a declaration that leaves it out
// receives, and the reader of the text (JSON) form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.h"
#include "framework/window.h"

namespace corvanta::context {

// What a window opens: a page of the app (a path relative to the page origin), an http(s) page,
// or a URL of another scheme that the web view opens unchanged.
struct WindowUrl {
    enum class Kind { App, External, Other };
    Kind kind = Kind::App;
    std::string text = "index.html";
    bool operator==(const WindowUrl&) const = default;
};

struct OverflowMargin {
    uint32_t width = 0, height = 0;  // physical pixels
    bool operator==(const OverflowMargin&) const = default;
};
// true: margin 0; false: no limit.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct LogicalPosition {
    double x = 0, y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct Color {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Color&) const = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    bool operator==(const WindowEffects&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Plain, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

inline constexpr const char* kPlaceholderTitle = "Untitled window";

struct WindowSpec {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800, height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = kPlaceholderTitle;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Plain;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Color> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;

    bool operator==(const WindowSpec&) const = default;
};

// Letters and digits of any script, and "-", "/", ":" and "_"; not empty.
bool valid_window_label(std::string_view label);

// Every name the text form accepts: the field names, their hyphenated lower-case forms (all
// multi-word fields but windowClassname) and "disable_input_accessory_view".
const std::vector<std::string>& accepted_window_keys();

// Reads a declaration written as a JSON object. Anything outside the rules refuses the whole.
fw::Result<WindowSpec> read_window_spec(std::string_view json_text);

// What the framework builds a window from.
fw::WindowDecl to_window_decl(const WindowSpec& spec);

}  // namespace corvanta::context
