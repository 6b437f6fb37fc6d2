#pragma once
// The application's configuration: identity, windows, security, tray declaration, build section
// and facility settings. Constants of the program, read-only once built.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "context/bundle_settings.h"
#include "context/window_spec.h"
#include "framework/json.h"
#include "utils/url.h"

namespace corvanta::context {

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;  // file paths the protocol may serve
};

struct SecuritySettings {
    std::optional<std::string> policy;
    std::optional<std::string> devPolicy;
    bool freezePrototype = false;
    // true: every directive fixed (no nonce or hash is ever added); false: none; a list: those.
    std::variant<bool, std::vector<std::string>> fixedDirectives = true;
    AssetProtocol assetProtocol;
    std::string pattern = "brownfield";
    std::vector<std::string> capabilities{"default"};
    std::optional<std::vector<std::pair<std::string, std::string>>> extraHeaders;
};

struct TrayIconSpec {
    std::optional<std::string> id;
    std::string iconPath = "icons/icon.png";
    bool iconAsTemplate = false;
    bool menuOnLeftClick = true;
    bool showMenuOnLeftClick = true;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

struct AppSection {
    std::vector<WindowSpec> windows;
    SecuritySettings security;
    std::optional<TrayIconSpec> trayIcon;
    bool globalScriptInterface = false;
};

struct FrontendSource {
    enum class Kind { Folder, Url };
    Kind kind = Kind::Folder;
    std::string location;
};

struct BuildSection {
    std::optional<url::Url> devServerUrl;
    std::optional<FrontendSource> frontendSource;
};

struct AppConfig {
    std::optional<std::string> productName;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSettings bundle;
    std::map<std::string, fw::Json> plugins;
};

}  // namespace corvanta::context
