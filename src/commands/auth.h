#pragma once
#include <optional>
#include <string>

#include "framework/command.h"

namespace corvanta::fw { class App; }

namespace corvanta::commands {

struct LoginCredentials {
    std::string email;
    std::string password;
};
CORVANTA_RECORD(LoginCredentials, email, password)

struct AuthStatus {
    bool is_authenticated = false;
    std::optional<std::string> user_email;
    std::optional<std::string> access_token;
};
CORVANTA_RECORD(AuthStatus, is_authenticated, user_email, access_token)

void emit_oauth_callback_event(fw::App& app, std::string code, std::string state);
// Relays the sign-in returns among the URLs of one "deep-link://new-url" payload.
void on_deep_link_url(fw::App& app, const std::string& payload_json);

// Events, to every web view.
inline constexpr const char* kOAuthCallbackEvent = "oauth-callback";  // OAuthCallbackPayload
inline constexpr const char* kOAuthErrorEvent = "oauth-error";        // the error text
inline constexpr const char* kOAuthLogoutEvent = "oauth-logout";      // null
struct OAuthCallbackPayload {
    std::string code;
    std::string state;
};
CORVANTA_RECORD(OAuthCallbackPayload, code, state)

void declare_auth(fw::CommandTable& t);

}  // namespace corvanta::commands
