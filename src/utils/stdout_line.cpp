/*
 * Prints a line to standard output, joined with its line break first so that one fwrite carries
 * both.
 */
#include "utils/stdout_line.h"

#include <cstdio>
#include <string>

namespace corvanta {

void print_line(std::string_view line) {
    std::string s;
    s.reserve(line.size() + 1);
    s.append(line);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvanta
