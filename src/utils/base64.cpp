/*
 * Converts bytes to Base64 text and back, using one alphabet and a reverse table built from it at
 * compile time. Both encode overloads run the same template, which packs three bytes into 24 bits
 * and cuts them into four symbols. decode scans the whole text for bad symbols and misplaced
 * padding, then checks the length, and only then converts, so its last loop can index the table
 * unchecked.
 */
#include "utils/base64.h"

#include <array>

namespace corvanta::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    // Stops at 64, so the closing NUL of the array stays at -1 and is refused like other foreign
    // bytes.
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

// The byte is printed as a number: a newline at offset 4 gives "Invalid symbol 10, offset 4."
std::string symbol_error(const char* what, unsigned char c, size_t offset) {
    return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

template <class Bytes>
std::string encode_impl(const Bytes& in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Through unsigned char first, or a byte from 0x80 up could sign-extend over the rest of its
    // group.
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = in.size() - i;
    if (rest == 1) {
        // One byte fills the first symbol and two bits of the second: "M" (0x4D) gives indexes 19
        // and 16, so "TQ==".
        uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_impl(bytes); }
std::string encode(const std::vector<uint8_t>& bytes) { return encode_impl(bytes); }

Result<std::string> decode(std::string_view text) {
    const size_t n = text.size();
    // Find the symbols first, so a bad character is reported before a bad length.
    size_t pad = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding only closes the text: whatever follows it must be padding too.
            for (size_t k = i + 1; k < n; ++k) {
                auto d = static_cast<unsigned char>(text[k]);
                if (d != '=') return Error(symbol_error("Invalid symbol", d, k));
            }
            pad = n - i;
            break;
        }
        if (kTable[c] < 0) return Error(symbol_error("Invalid symbol", c, i));
    }
    if (n % 4 != 0) return Error("Invalid input length.");
    // A length divisible by four can still close with too much padding, as "A===" does, leaving no
    // whole byte.
    if (pad > 2) return Error("Invalid padding");

    std::string out;
    out.reserve(n / 4 * 3);
    for (size_t i = 0; i < n; i += 4) {
        bool last = i + 4 == n;
        size_t syms = last ? 4 - pad : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 6 | (k < syms ? static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[i + k])]) : 0u);
        // Bits below the last whole byte must be zero, or two texts would decode alike.
        if (syms == 2 && (v & 0xFFFF)) {
            return Error(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[i + 1]), i + 1));
        }
        if (syms == 3 && (v & 0xFF)) {
            return Error(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[i + 2]), i + 2));
        }
        out += static_cast<char>(v >> 16 & 0xFF);
        if (syms >= 3) out += static_cast<char>(v >> 8 & 0xFF);
        if (syms == 4) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace corvanta::base64
