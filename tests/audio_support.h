/*
 * Reads a whole file into bytes and takes 32-bit little-endian numbers out of such a buffer.
 */
#pragma once
// Small helpers shared by the audio tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.h"

namespace audio_test {

using TempDir = corvanta::testing::TempDir;

inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Needs off + 3 inside b, as nothing checks it; 01 02 00 00 gives 513.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

}  // namespace audio_test
