#pragma once
// Progress lines of the commands: plain lines on standard output, one write each, never through
// the log facility.
#include <cstdio>
#include <string>
#include <string_view>

namespace corvanta::console {

inline void line(std::string_view text) {
    std::string s(text);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvanta::console
