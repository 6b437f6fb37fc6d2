#pragma once
// The content security policy of every page the web views load from the page origin.
#include <string>
#include <string_view>

namespace corvanta::context {

// connect-src ends with the origin of the outside chat and speech provider, a build setting.
inline constexpr std::string_view kCspBeforeProviderOrigin =
    "default-src 'self' asset: http: https: data:; "
    "media-src 'self' data: mediastream: blob: http: https:; "
    "connect-src 'self' asset: ipc: http: https: wss:";
inline constexpr std::string_view kCspAfterProviderOrigin =
    "; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "img-src 'self' data: blob: https: 'unsafe-inline'";

// provider_origin: scheme and host, no path, no trailing slash (e.g. "https://app.corvanta.ai").
inline std::string content_security_policy(std::string_view provider_origin) {
    std::string text(kCspBeforeProviderOrigin);
    text += ' ';
    text += provider_origin;
    text += kCspAfterProviderOrigin;
    return text;
}

}  // namespace corvanta::context
