#pragma once
// The one strict JSON reader: exactly one value with optional surrounding whitespace (space, tab,
// line feed, carriage return), no byte-order mark, and (unless allowed) no key twice in an object.
// Syntax messages end in " at line L column C" (C counts the bytes read on that line).
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace corvanta::strict_json {

enum class Duplicates { Refuse, LastWins };

fw::Result<fw::Json> parse(std::string_view text, Duplicates duplicates = Duplicates::Refuse);

// Kind names for "invalid type" messages: "a string", "null", "a map", "a sequence", ...
std::string describe(const fw::Json& v);
// "invalid type: <kind of v>, expected <what>"
std::string invalid_type(const fw::Json& v, std::string_view expected);

}  // namespace corvanta::strict_json
