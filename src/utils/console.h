#pragma once
// Progress lines of the commands go to standard output, one write and one flush each, so lines
// of concurrent tasks never interleave.
#include <cstdio>
#include <string>
#include <string_view>

namespace corvanta {

inline void console_line(std::string_view line) {
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvanta
