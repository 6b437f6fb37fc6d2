#pragma once
#include <cstddef>
#include <string>

namespace corvanta::fw::gtk {
// Argument texts longer than this (in the page's characters), and arguments that hold byte
// arrays, travel as the bodies of requests to the loopback endpoint, not as messages: the GTK
// thread never sees them. Answers to messages stay on the message reply (fetched from the
// endpoint, a 20 MB text answer measured slower and cost the GTK thread no less), except those
// with large byte arrays, which the page fetches from the endpoint as bytes.
inline constexpr size_t kBulkBytes = 64 * 1024;
// A plain array at least this long whose items are all bytes crosses as bytes.
inline constexpr size_t kByteRun = 16 * 1024;

// The page side of the bridge, injected at document start into local top-level pages only.
// `call_url`: the view's address on the loopback endpoint; empty, every call is a message.
// `answer_url`: where the page fetches an answer parked for it, by its ticket.
std::string bridge_script(const std::string& invoke_key, const std::string& handler_name, const std::string& call_url,
                          const std::string& answer_url);
}
