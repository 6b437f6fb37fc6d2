#pragma once
// Answers written as JSON text directly, for results too large to build as a JSON tree first
// (an image as millions of integers): the bridge sends the text as it is.
#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::fw {

struct JsonText {
    std::string text;  // one compact JSON value
};

// Appends `bytes` as a JSON array of integers 0 to 255, as the byte codec writes it.
inline void append_byte_array(std::string& out, const std::vector<uint8_t>& bytes) {
    static const auto digits = [] {
        struct Table {
            char text[256][4];
            uint8_t len[256];
        } t{};
        for (int i = 0; i < 256; ++i) {
            std::string s = std::to_string(i);
            t.len[i] = static_cast<uint8_t>(s.size());
            for (size_t k = 0; k < s.size(); ++k) t.text[i][k] = s[k];
        }
        return t;
    }();
    size_t at = out.size();
    out.resize(at + 2 + bytes.size() * 4);  // at most three digits and a comma each
    char* p = out.data() + at;
    *p++ = '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) *p++ = ',';
        const uint8_t b = bytes[i];
        for (uint8_t k = 0; k < digits.len[b]; ++k) *p++ = digits.text[b][k];
    }
    *p++ = ']';
    out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace corvanta::fw
