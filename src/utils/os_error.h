#pragma once
#include <string>

namespace corvanta {

// The system's message for an errno value, read thread-safely.
std::string os_error_text(int code);
// The text of an operating-system failure: its message, then " (os error N)".
std::string os_error(int code);

}  // namespace corvanta
