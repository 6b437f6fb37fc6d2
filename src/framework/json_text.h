#pragma once
// Answers written as JSON text directly, for results too large to build as a JSON tree first
// (an image as millions of integers): the bridge sends the text as it is.
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::fw {

struct JsonText {
    std::string text;  // one compact JSON value
    // Byte arrays the text names by marker strings, as arguments' byte parts do
    // ("\u0000<nonce>:<index>"): where the bridge can, they reach the page as bytes; elsewhere
    // they are written out as the arrays of numbers they stand for.
    std::string nonce;
    std::vector<std::vector<uint8_t>> parts;
};

// Appends `bytes` as a byte part of `out`: the page reads it as the array of numbers that
// append_byte_array would write.
void append_byte_part(JsonText& out, std::vector<uint8_t> bytes);

// The answer's text with every byte part written out as its array of numbers.
std::string with_byte_arrays(JsonText&& answer);

// Appends `bytes` as a JSON array of integers 0 to 255, as the byte codec writes it.
inline void append_byte_array(std::string& out, std::span<const uint8_t> bytes) {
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

// Appends `text` (valid UTF-8) escaped for the inside of a JSON string, as the JSON writer does
// it: quote, backslash and control characters only; U+007F and non-ASCII stay as they are.
inline void append_json_chars(std::string& out, std::string_view text) {
    size_t plain = 0;  // start of the run not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(u, sizeof u);
            }
        }
    }
    out.append(text, plain, text.size() - plain);
}

inline void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_chars(out, text);
    out += '"';
}

// Appends an unsigned integer in decimal.
inline void append_number(std::string& out, uint64_t v) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace corvanta::fw
