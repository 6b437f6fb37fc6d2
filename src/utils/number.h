#pragma once
// Text to number for text of any length from outside (keys, headers, /proc): the whole text must
// be digits of the base (no sign, no spaces) and the value must fit, or there is no number.
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace corvanta {

template <class T>
std::optional<T> parse_digits(std::string_view text, int base = 10) {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
    if (text.empty()) return std::nullopt;
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace corvanta
