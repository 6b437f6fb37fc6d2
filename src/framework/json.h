#pragma once
// JSON conventions: objects built at run time use Json (keys in ascending byte order); declared
// records use OJson (declaration order). Output is compact and never throws on invalid UTF-8.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvanta::fw {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

std::string dump(const Json& j);
std::string dump(const OJson& j);
std::string dump_pretty(const Json& j);  // two-space indentation

// A 32-bit float as the shortest decimal that reads back as the same float (non-finite -> null).
OJson f32(float v);

// Bytes from the OS or a peer turned into valid UTF-8 (invalid sequences -> U+FFFD).
std::string lossy(std::string_view bytes);

}  // namespace corvanta::fw
