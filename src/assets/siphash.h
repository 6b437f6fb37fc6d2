/*
 * Mixes a byte string into four 64-bit words under a two-word key, then folds those words into
 * each of the two output words. Input goes in as 8-byte blocks with C rounds each, and D rounds
 * precede each output word. Blocks are assembled by shifts, lowest byte first, so the result does
 * not depend on the host's byte order.
 */
#pragma once
// SipHash with a 128-bit result, the rounds as parameters (the table uses 1-3).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvanta::assets {

struct Hash128 {
    std::uint64_t low = 0;   // first output word
    std::uint64_t high = 0;  // second output word
};

namespace detail {
// b must be 1 to 63; a shift by 64 would be undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};
}  // namespace detail

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    detail::SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1 ^ 0xee,
                       0x6c7967656e657261ULL ^ k0, 0x7465646279746573ULL ^ k1};
    auto compress = [&s](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= m;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= std::uint64_t(p[i + b]) << (8 * b);
        compress(m);
    }
    // The last block is compressed even when no bytes remain. For 11 bytes it holds bytes 8 to 10
    // in its low 24 bits and the length 11 in its top byte.
    std::uint64_t last = std::uint64_t(n & 0xff) << 56;
    for (int b = 0; i + b < n; ++b) last |= std::uint64_t(p[i + b]) << (8 * b);
    compress(last);

    s.v2 ^= 0xee;
    for (int r = 0; r < D; ++r) s.round();
    Hash128 h;
    h.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    // Without this change and the rounds after it, the second word would equal the first.
    s.v1 ^= 0xdd;
    for (int r = 0; r < D; ++r) s.round();
    h.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return h;
}

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return siphash128<1, 3>(k0, k1, data);
}

}  // namespace corvanta::assets
