#pragma once
// The application context: everything the program says about itself to the framework, built
// once at start on the context thread and read-only afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "context/access_list.h"
#include "context/app_config.h"
#include "framework/app.h"
#include "framework/icon.h"
#include "framework/result.h"

namespace corvanta::context {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build metadata identifiers
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};
fw::Result<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view packageName;
};

struct AppContext {
    AppConfig config;
    std::shared_ptr<const assets::AssetTable> assets;
    std::optional<fw::RgbaIcon> defaultWindowIcon;
    std::optional<std::string> appIcon;  // the contents of an icon file
    std::optional<fw::RgbaIcon> trayIconImage;
    PackageIdentity packageIdentity;
    std::string pattern = "brownfield";
    std::shared_ptr<const AccessAuthority> runtimeAuthority;
    std::optional<std::vector<std::string>> pluginScripts;
};

// The build settings (hosts and the provider origin) compiled into the program.
std::map<std::string, std::string> build_settings();

// Fails only when a constant of the program does not parse (the caller ends the process).
AppContext build_app_context(assets::AssetTable table);

// What the framework consumes: identity, windows, the access check and the page server.
fw::Context to_framework_context(const AppContext& ctx);

}  // namespace corvanta::context

namespace corvanta {

// The context of this program, from the embedded asset table.
fw::Context build_app_context();

}  // namespace corvanta
