#pragma once
// The system's text for an errno value, as the commands report it: "File exists (os error 17)".
#include <cstring>
#include <string>

namespace corvanta {

inline std::string os_error(int e) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    const char* text = strerror_r(e, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(e) + ")";
}

}  // namespace corvanta
