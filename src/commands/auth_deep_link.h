#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanta::auth {

struct OAuthCallback {
    std::string code, state;
};

// The sign-in returns carried by one "deep-link://new-url" payload (a JSON array of URL texts),
// one entry per accepted URL holding both `code` and `state`, in array order. A payload that
// is not exactly one array of strings yields nothing.
std::vector<OAuthCallback> oauth_callbacks_from_payload(std::string_view payload_json);

}  // namespace corvanta::auth
