#pragma once
// The one strict JSON reader: exactly one value with optional surrounding whitespace (space, tab,
// line feed, carriage return), no byte-order mark, and (unless allowed) no key twice in an object.
// Syntax messages end in " at line L column C" (C counts the bytes read on that line).
#include <string>
#include <string_view>

#include "framework/json.h"
#include "utils/result.h"

namespace corvanta::strict_json {

enum class Duplicates { Refuse, LastWins };

// How deep arrays and objects may nest in anything read here (the page's own bound): the values
// read are then safe to copy, compare, convert and write, which nlohmann does recursively.
// Deeper input is refused unread: "recursion limit exceeded at line L column C".
inline constexpr size_t kMaxDepth = fw::kMaxArgDepth;

Result<fw::Json> parse(std::string_view text, Duplicates duplicates = Duplicates::Refuse,
                           size_t max_depth = kMaxDepth);

// A service reply to be read as declared records: every member kept in the order given, a key
// given twice included, so that the record reader (fw::Codec, fw::find_member) refuses only its
// own keys given twice and skips the others whatever they hold.
Result<fw::OJson> parse_members(std::string_view text, size_t max_depth = kMaxDepth);

// Kind names for "invalid type" messages: "a string", "null", "a map", "a sequence", ...
std::string describe(const fw::Json& v);
std::string describe(const fw::OJson& v);
// "invalid type: <kind of v>, expected <what>"
std::string invalid_type(const fw::Json& v, std::string_view expected);
std::string invalid_type(const fw::OJson& v, std::string_view expected);

}  // namespace corvanta::strict_json
