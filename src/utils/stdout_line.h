#pragma once
#include <string_view>

namespace corvanta {

// Writes `line` and a line break to standard output in one write, so lines from several
// threads never interleave; then flushes.
void print_line(std::string_view line);

}  // namespace corvanta
