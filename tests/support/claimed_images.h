#pragma once
// Image files that only claim a size: a header and nothing of the pixels, as a hostile program
// could offer them.
#include <cstdint>
#include <string>

namespace corvanta::testing {

// The checksum PNG chunks carry (CRC-32, as in zlib).
inline uint32_t chunk_crc(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put_be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}
inline void put_le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
}

// One PNG chunk: length, type, data, checksum.
inline std::string png_chunk(const std::string& type, const std::string& data, uint32_t length_claimed) {
    std::string body = type + data, out;
    put_be32(out, length_claimed);
    out += body;
    put_be32(out, chunk_crc(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return out;
}
inline std::string png_chunk(const std::string& type, const std::string& data) {
    return png_chunk(type, data, uint32_t(data.size()));
}

// The PNG signature and an 8-bit RGBA header of `width` x `height`, then the end.
inline std::string png_claiming(uint32_t width, uint32_t height, const std::string& between = "") {
    std::string ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + between + png_chunk("IEND", "");
}

// A 24-bit BMP header of `width` x `height` and no pixels.
inline std::string bmp_claiming(uint32_t width, uint32_t height) {
    std::string s = "BM";
    put_le(s, 54 + width * height * 3, 4);
    put_le(s, 0, 4);
    put_le(s, 54, 4);
    put_le(s, 40, 4);
    put_le(s, width, 4);
    put_le(s, height, 4);
    put_le(s, 1, 2);
    put_le(s, 24, 2);
    for (int i = 0; i < 6; ++i) put_le(s, 0, 4);
    return s;
}

}  // namespace corvanta::testing
