#include "utils/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvanta {
namespace {

struct Step {
    std::size_t length;  // bytes of a well-formed sequence, or of the ill-formed subpart
    bool valid;
    bool cut = false;  // the input ended inside the subpart
};

// Length of the sequence starting at p[0] (avail > 0). An ill-formed sequence reports its
// maximal subpart: the lead byte plus the continuation bytes that were still acceptable.
inline Step step_at(const unsigned char* p, std::size_t avail) {
    const unsigned char b = p[0];
    if (b < 0x80) return {1, true};
    std::size_t need;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= avail) return {i, false, true};
        const unsigned char c = p[i];
        if (c < lower || c > upper) return {i, false};
        lower = 0x80;
        upper = 0xBF;
    }
    return {need + 1, true};
}

inline bool ascii_word(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ULL) == 0;
}

// Index of the first ill-formed sequence at or after `i` (n when none), with its subpart length.
std::size_t next_invalid(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad_length,
                         bool* cut = nullptr) {
    while (i < n) {
        if (n - i >= 8 && ascii_word(p + i)) {
            i += 8;
            continue;
        }
        const Step s = step_at(p + i, n - i);
        if (!s.valid) {
            bad_length = s.length;
            if (cut) *cut = s.cut;
            return i;
        }
        i += s.length;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    return next_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, bad) == bytes.size();
}

std::optional<std::string> utf8_error(std::string_view bytes) {
    std::size_t bad = 0;
    bool cut = false;
    const std::size_t i =
        next_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, bad, &cut);
    if (i == bytes.size()) return std::nullopt;
    if (cut) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
}

std::string lossy_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t bad = 0;
        const std::size_t j = next_invalid(p, n, i, bad);
        out.append(bytes.data() + i, j - i);
        if (j == n) break;
        out.append("\xEF\xBF\xBD");
        i = j + bad;
    }
    return out;
}

}  // namespace corvanta
