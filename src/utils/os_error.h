#pragma once
#include <string>

namespace corvanta {

// The text of an operating-system failure: its message, then " (os error N)".
std::string os_error(int code);

}  // namespace corvanta
