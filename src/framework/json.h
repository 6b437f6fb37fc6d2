#pragma once
// JSON conventions: objects built at run time use Json (keys in ascending byte order); declared
// records use OJson (declaration order). Output is compact and never throws on invalid UTF-8.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace corvanta::fw {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

std::string dump(const Json& j);
std::string dump(const OJson& j);
std::string dump_pretty(const Json& j);  // two-space indentation

// A 32-bit float as the shortest decimal that reads back as the same float (non-finite -> null).
OJson f32(float v);

// Everything a page sends is nested at most this deep; a deeper value is refused unread.
inline constexpr size_t kMaxArgDepth = 128;
inline constexpr const char* kTooDeep = "invalid args: nesting deeper than 128 levels";

// Reads a page's argument text: one JSON value, objects in the page's key order (a repeated key
// keeps its first place and its last value, as in the page). Iterative: no input exhausts the
// stack. Errors: kTooDeep, or "invalid JSON" for anything else.
Result<OJson> read_args(std::string_view text);

// Bytes from the OS or a peer turned into valid UTF-8 (invalid sequences -> U+FFFD).
std::string lossy(std::string_view bytes);

}  // namespace corvanta::fw
