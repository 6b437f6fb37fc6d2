#pragma once
// Small text helpers for protocol fields: ASCII case folding and comparison, and trimming.
#include <string>
#include <string_view>

namespace corvanta {

// c with an ASCII capital made small; every other byte as it is (no locale).
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
std::string ascii_lower(std::string_view s);
// Whether a and b are the same text, ASCII letters compared without case.
bool iequals(std::string_view a, std::string_view b);
// s without the leading and trailing characters in `set` (by default the spaces and tabs HTTP
// allows around a field value).
std::string_view trim(std::string_view s, std::string_view set = " \t");

}  // namespace corvanta
