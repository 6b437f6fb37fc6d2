/*
 * Folds ASCII case, compares without case and trims, all byte by byte and without a locale.
 */
#include "utils/text.h"

namespace corvanta {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The result views the caller's text, so it must not outlive it. Text made up of `set` alone gives
// an empty view.
std::string_view trim(std::string_view s, std::string_view set) {
    const auto b = s.find_first_not_of(set);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(set) - b + 1);
}

}  // namespace corvanta
