// Sign-in happens in the interface; the core only relays the OAuth return to every web view.
#include "commands/auth.h"

#include "commands/auth_deep_link.h"
#include "framework/app.h"

namespace corvanta::commands {

namespace {

// The credentials are decoded (so a malformed call is refused) and then dropped unread.
AuthStatus login(LoginCredentials) { return {}; }
bool logout() { return true; }
AuthStatus get_auth_status() { return {}; }
fw::Result<void> refresh_token() { return fw::Error("use frontend authService"); }

void emit_oauth_callback(fw::App& app, std::string code, std::string state) {
    emit_oauth_callback_event(app, std::move(code), std::move(state));
}
void emit_oauth_error(fw::App& app, std::string error) { app.emit(kOAuthErrorEvent, fw::Json(error)); }
void emit_oauth_logout(fw::App& app) { app.emit(kOAuthLogoutEvent, fw::Json(nullptr)); }

}  // namespace

void emit_oauth_callback_event(fw::App& app, std::string code, std::string state) {
    app.emit(kOAuthCallbackEvent, OAuthCallbackPayload{std::move(code), std::move(state)});
}

void on_deep_link_url(fw::App& app, const std::string& payload_json) {
    for (auto& cb : auth::oauth_callbacks_from_payload(payload_json))
        emit_oauth_callback_event(app, std::move(cb.code), std::move(cb.state));
}

void declare_auth(fw::CommandTable& t) {
    t.add("emit_oauth_callback", emit_oauth_callback, fw::app_handle, fw::arg<std::string>("code"),
          fw::arg<std::string>("state"));
    t.add("emit_oauth_error", emit_oauth_error, fw::app_handle, fw::arg<std::string>("error"));
    t.add("emit_oauth_logout", emit_oauth_logout, fw::app_handle);
    t.add("get_auth_status", get_auth_status);
    t.add("login", login, fw::arg<LoginCredentials>("credentials"));
    t.add("logout", logout);
    t.add("refresh_token", refresh_token);
}

}  // namespace corvanta::commands
