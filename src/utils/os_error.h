#pragma once
#include <string>
#include <string_view>

namespace corvanta {

// The system's message for an errno value, read thread-safely.
std::string os_error_text(int code);
// The text of an operating-system failure: its message, then " (os error N)".
std::string os_error(int code);
// The same after what failed: "<what>: <message> (os error N)".
std::string os_error(std::string_view what, int code);

}  // namespace corvanta
