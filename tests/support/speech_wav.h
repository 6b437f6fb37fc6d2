#pragma once
// Little-endian fields of a WAV image held in a string.
#include <cstdint>
#include <cstring>
#include <string>

namespace corvanta::testing {

inline uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
inline int16_t le16s(const std::string& s, size_t at) {
    int16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

}  // namespace corvanta::testing
