#pragma once
// The page server of the page origin: request URI -> asset path -> key, fallbacks to the entry
// page, content type and response headers. Pure: no GTK, safe to call from several workers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assets/asset_table.h"
#include "framework/log.h"
#include "framework/page_body.h"

namespace corvanta::assets {

enum class LogLevel { Trace = 1, Debug, Info, Warn, Error };
// Called from worker threads; must be thread-safe.
using LogFn = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

inline constexpr std::string_view kFrameworkLogTarget = ::corvanta::fw::log::kFrameworkTarget;
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";  // also the custom-scheme prefix

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whole: every body decoded before the answer. Streamed: a large file other than a page is
// answered once its start is decoded, the rest decoded by whoever runs the body's write_rest;
// once decoded whole it is kept (up to kKeepDecodedBytes of them, the least recently served
// going first) and served again without decoding.
enum class BodyMode { Whole, Streamed };
inline constexpr std::size_t kKeepDecodedBytes = 32u << 20;

struct AppRequest {
    std::string method = "GET";  // not read: every method is answered alike
    std::string uri;             // custom-scheme form, e.g. "app://localhost/logo.svg?x#y"
    Headers headers;             // not read: a Range header still gets the whole file
    std::string webview_uri;     // current URI of the requesting web view; gives the allowed origin
};

struct AppResponse {
    int status = 200;
    Headers headers;  // in sending order
    std::string body;
    std::shared_ptr<fw::PageBody> stream;  // instead of body, when streamed
};

struct ServedAsset {
    std::string body;
    std::shared_ptr<fw::PageBody> stream;  // instead of body, when streamed
    std::string content_type;
    std::optional<std::string> csp;  // value of "Content-Security-Policy" for pages
};

struct AssetNotFound {
    std::string message;  // "asset not found: " + path
};

struct PageServerSettings {
    std::optional<std::string> policy;  // content security policy text; none: no header
    Headers security_headers;           // configured extra headers of success responses
};

class PageServer {
public:
    PageServer(AssetTable table, PageServerSettings settings, LogFn log = {});

    // path as produced by request_path_from_uri.
    std::variant<ServedAsset, AssetNotFound> resolve_asset(std::string_view path,
                                                           BodyMode mode = BodyMode::Whole) const;

    AppResponse serve_app_page(const AppRequest& request, BodyMode mode = BodyMode::Whole) const;

    const AssetTable& table() const { return table_; }

private:
    void log(LogLevel level, const std::string& message) const;

    AssetTable table_;
    PageServerSettings settings_;
    LogFn log_;
    // Large bodies once decoded, served again as they are.
    std::shared_ptr<struct DecodedBodies> decoded_;
};

// Query and fragment cut, origin prefix removed, one trailing "/" dropped, percent-decoded,
// lossy UTF-8; "index.html" for the root, otherwise without its leading "/".
std::string request_path_from_uri(std::string_view uri);

// Windows path rules: "/" and "\" separate, empty and "." segments vanish, ".." is kept as is.
std::string normalise_asset_key(std::string_view path);

// Sniffed from the body first (except for ".svg"), else from the requested path's extension.
std::string content_type_for(std::string_view body, std::string_view requested_path);

// "scheme://authority" of a URL, "null" when it has none.
std::string origin_of(std::string_view url);

}  // namespace corvanta::assets
