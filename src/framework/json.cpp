#include "framework/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "utils/utf8.h"

namespace corvanta::fw {

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string dump_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

OJson f32(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    *r.ptr = 0;
    // The double nearest to the float's shortest decimal prints back as that decimal.
    return std::strtod(buf, nullptr);
}

std::string lossy(std::string_view s) { return lossy_utf8(s); }

}  // namespace corvanta::fw
