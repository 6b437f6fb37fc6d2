#pragma once
// Small text helpers for protocol fields: case-insensitive ASCII comparison and trimming.
#include <string_view>

namespace corvanta {

// Whether a and b are the same text, ASCII letters compared without case.
bool iequals(std::string_view a, std::string_view b);
// s without the leading and trailing characters in `set` (by default the spaces and tabs HTTP
// allows around a field value).
std::string_view trim(std::string_view s, std::string_view set = " \t");

}  // namespace corvanta
