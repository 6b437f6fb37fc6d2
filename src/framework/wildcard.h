#pragma once
// The shell-style wildcard of the access list's and the opener's patterns.
#include <string_view>

namespace corvanta::fw {

// Shell-style wildcard match of the whole text, case-sensitive: "*" any run (also across "/"),
// "?" one character, "[...]" one of a set ("[!...]" none of it, "a-z" ranges).
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace corvanta::fw
