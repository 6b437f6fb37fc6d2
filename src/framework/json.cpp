#include "framework/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    auto bad = [&] { out += "\xEF\xBF\xBD"; };
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) { out += char(c); ++i; continue; }
        size_t len; unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        else { bad(); ++i; continue; }
        size_t k = 1;
        // Maximal subpart: replace the longest valid prefix of a broken sequence by one U+FFFD.
        for (; k < len; ++k) {
            if (i + k >= n) break;
            unsigned char d = p[i + k];
            unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
            if (d < l || d > h) break;
        }
        if (k == len) { out.append(s.substr(i, len)); i += len; }
        else { bad(); i += k; }
    }
    return out;
}

}  // namespace corvanta::fw
