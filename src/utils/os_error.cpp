#include "utils/os_error.h"

#include <cstring>

namespace corvanta {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r may answer a static text instead of filling buf; it is thread-safe either way.
    return strerror_r(code, buf, sizeof buf);
}

std::string os_error(int code) { return os_error_text(code) + " (os error " + std::to_string(code) + ")"; }

std::string os_error(std::string_view what, int code) { return std::string(what) + ": " + os_error(code); }

}  // namespace corvanta
