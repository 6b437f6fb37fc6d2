#pragma once
#include <cstddef>
#include <string>

namespace corvanta::fw::gtk {
// Argument texts longer than this (in the page's characters) travel as the bodies of requests
// to the app's own scheme, not as messages: the GTK thread only moves their bytes. Answers stay
// on the message reply, which carries plain text (a response body is no cheaper for it).
inline constexpr size_t kBulkBytes = 64 * 1024;
inline constexpr const char* kBulkCallPath = "/.bridge/call";

// The page side of the bridge, injected at document start into local top-level pages only.
std::string bridge_script(const std::string& invoke_key, const std::string& handler_name);
}
