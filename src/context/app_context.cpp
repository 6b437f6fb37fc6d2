/*
 * Assembles the program's constants into one context and converts it to the form the framework
 * takes. The configuration is filled first, because the package identity parses its version from
 * there; assets, icons and the access authority join it. The conversion then copies these values
 * over, declares windows and tray, and wraps the asset table in a page handler. The version parser
 * returns errors as values, while the builder turns a bad constant into an exception, so no
 * half-built context comes out.
 */
#include "context/app_context.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "assets/embedded.h"
#include "assets/page_server.h"
#include "context/builtin_icons.h"
#include "context/csp.h"
#include "framework/log.h"

#ifndef CORVANTA_APP_ID
// Applies only when the build does not define the identifier itself.
#define CORVANTA_APP_ID "com.corvanta.assistant"
#endif
#ifndef CORVANTA_VERSION
#define CORVANTA_VERSION "1.4.0"
#endif

namespace corvanta::context {

namespace {

constexpr std::string_view kProductName = "Corvanta AI";
constexpr std::string_view kAuthors = "Corvanta AI";
constexpr std::string_view kDescription = "A desktop assistant for meetings and screen work";
constexpr std::string_view kPackageName = "corvanta";
constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

bool numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Splits on dots and checks each piece. An empty text, a trailing dot or two dots in a row give an
// empty piece and fail. With no_leading_zero, "01" is refused while "0" and "0a" pass, since the
// rule concerns only all-digit pieces longer than one character.
fw::Result<std::vector<std::string>> identifiers(std::string_view s, bool no_leading_zero, const char* what) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return fw::Error(std::string("empty identifier in ") + what);
        for (unsigned char c : id)
            if (!std::isalnum(c) && c != '-') return fw::Error(std::string("invalid character in ") + what);
        if (no_leading_zero && numeric(id) && id.size() > 1 && id[0] == '0')
            return fw::Error(std::string("leading zero in ") + what);
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

fw::Result<uint64_t> number(std::string_view s, const char* what) {
    if (!numeric(s)) return fw::Error(std::string("invalid ") + what + " version number");
    if (s.size() > 1 && s[0] == '0') return fw::Error(std::string("leading zero in ") + what + " version number");
    uint64_t v = 0;
    for (char c : s) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. For
        // 18446744073709551615 the last step compares 1844674407370955161 with the same number and
        // passes; with a final 6 the bound drops to 1844674407370955160 and the text is refused.
        if (v > (UINT64_MAX - d) / 10) return fw::Error(std::string(what) + " version number too large");
        v = v * 10 + d;
    }
    return v;
}

[[noreturn]] void fail(const std::string& what, const std::string& why) {
    // Caught by the context thread's runner, which ends the process.
    throw std::runtime_error("failed to parse " + what + ": " + why);
}

WindowSpec main_window() {
    WindowSpec w;
    w.title = std::string(kProductName);
    return w;
}

// Builds the page server once and returns a handler that shares ownership of it, so the server
// lives as long as any copy of the handler.
fw::PageServer page_server(const AppContext& ctx) {
    assets::PageServerSettings settings;
    settings.policy = ctx.config.app.security.policy;
    if (ctx.config.app.security.extraHeaders) settings.security_headers = *ctx.config.app.security.extraHeaders;
    auto log = [](assets::LogLevel level, std::string_view target, std::string_view message) {
        // The cast goes through int, so both level enums must keep the same numeric order.
        fw::log::write(static_cast<fw::log::Level>(static_cast<int>(level)), target, message);
    };
    auto server = std::make_shared<const assets::PageServer>(*ctx.assets, std::move(settings), log);
    return [server](const fw::PageRequest& req) {
        assets::AppRequest r;
        r.method = req.method;
        r.uri = req.uri;
        r.headers = req.headers;
        // Every web view of the program shows pages of the page origin.
        r.webview_uri = std::string(assets::kPageOrigin) + "/";
        assets::AppResponse a = server->serve_app_page(r, assets::BodyMode::Streamed);
        return fw::PageResponse{a.status, std::move(a.headers), std::move(a.body), std::move(a.stream)};
    };
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Puts sep before the first identifier and dots between the rest: {"rc", "1"} with '-' gives
    // "-rc.1", and an empty list adds nothing.
    auto join = [&](char sep, const std::vector<std::string>& ids) {
        for (size_t i = 0; i < ids.size(); ++i) s += (i == 0 ? sep : '.') + ids[i];
    };
    join('-', pre);
    join('+', build);
    return s;
}

// Peels the text from the right: "1.4.0-rc.1+5" first yields build {"5"}, then pre {"rc", "1"},
// and leaves "1.4.0" for the three numbers.
fw::Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The plus sign is handled before the dash because build metadata may contain dashes; in
    // "1.4.0+a-b" the dash must not start a pre-release.
    size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        auto b = identifiers(core.substr(plus + 1), false, "build metadata");
        if (!b) return std::move(b).take_error();
        v.build = std::move(*b);
        core = core.substr(0, plus);
    }
    size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto p = identifiers(core.substr(dash + 1), true, "pre-release");
        if (!p) return std::move(p).take_error();
        v.pre = std::move(*p);
        core = core.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        size_t dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return fw::Error("expected major.minor.patch, got `" + std::string(text) + "`");
        auto n = number(core.substr(0, dot), names[i]);
        if (!n) return std::move(n).take_error();
        *parts[i] = *n;
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    return v;
}

// The keys must equal the names that commands pass to app.setting(), such as "model_host" for the
// model download.
std::map<std::string, std::string> build_settings() {
    return {
        {"transcription_host", CORVANTA_TRANSCRIBE_HOST},
        {"model_host", CORVANTA_MODEL_HOST},
        {"chat_host", CORVANTA_CHAT_HOST},
        {"provider_origin", CORVANTA_PROVIDER_ORIGIN},
        {"provider_key_prefix", CORVANTA_PROVIDER_KEY_PREFIX},
        {"legacy_key", CORVANTA_LEGACY_KEY},
    };
}

AppContext build_app_context(assets::AssetTable table) {
    AppContext ctx;
    AppConfig& c = ctx.config;
    c.productName = std::string(kProductName);
    c.version = CORVANTA_VERSION;
    c.identifier = CORVANTA_APP_ID;
    c.app.windows.push_back(main_window());
    c.app.security.policy = content_security_policy(CORVANTA_PROVIDER_ORIGIN);
    c.app.trayIcon = TrayIconSpec{};
    c.app.trayIcon->tooltip = std::string(kProductName);
    auto dev = url::parse(kDevServerUrl);
    // A constant that does not parse stops the start-up by exception instead of leaving the field
    // unset.
    if (!dev) fail("the development server URL", "not an absolute URL: " + std::string(kDevServerUrl));
    c.build.devServerUrl = std::move(dev);
    c.build.frontendSource = FrontendSource{FrontendSource::Kind::Folder, "../dist"};

    ctx.assets = std::make_shared<const assets::AssetTable>(table);
    ctx.defaultWindowIcon = builtin_window_icon();
    ctx.trayIconImage = builtin_tray_icon();

    ctx.packageIdentity.name = std::string(kProductName);
    // Needs c.version, set above; dereferencing it before that would be undefined.
    auto version = parse_semver(*c.version);
    if (!version) fail("the version", version.error());
    ctx.packageIdentity.version = std::move(*version);
    ctx.packageIdentity.authors = kAuthors;
    ctx.packageIdentity.description = kDescription;
    ctx.packageIdentity.packageName = kPackageName;

    ctx.runtimeAuthority = std::make_shared<const AccessAuthority>(build_access_list());
    return ctx;
}

fw::Context to_framework_context(const AppContext& ctx) {
    fw::Context c;
    c.identifier = ctx.config.identifier;
    c.product_name = ctx.packageIdentity.name;
    // The text is rebuilt from the parsed version, so the framework receives a version that has
    // passed parse_semver().
    c.version = ctx.packageIdentity.version.to_string();
    for (const auto& w : ctx.config.app.windows) c.windows.push_back(to_window_decl(w));
    c.access = ctx.runtimeAuthority;
    c.pages = page_server(ctx);
    c.default_window_icon = ctx.defaultWindowIcon;
    c.tray_icon_image = ctx.trayIconImage;
    // Without a tray section c.tray keeps its default; the tray image is handed over either way.
    if (const auto& t = ctx.config.app.trayIcon)
        c.tray = fw::TrayDecl{t->id, t->iconAsTemplate, t->showMenuOnLeftClick, t->title, t->tooltip};
    c.external_bin = ctx.config.bundle.externalBin;
    c.settings = build_settings();
#ifndef NDEBUG
    c.devtools = true;  // developer tools in debug builds only
#endif
    return c;
}

}  // namespace corvanta::context

namespace corvanta {

// The entry point for the rest of the program: it feeds the embedded assets to the builder and
// returns only the framework's form of the result.
fw::Context build_app_context() {
    return context::to_framework_context(context::build_app_context(assets::embedded_asset_table()));
}

}  // namespace corvanta
