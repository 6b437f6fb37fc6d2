#pragma once
// Reads a PNG file with libpng (not the encoder under test) into 8-bit RGBA.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::testing {

struct DecodedPng {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
};

inline std::optional<DecodedPng> read_png(const void* data, size_t size) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    DecodedPng out{img.width, img.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}
inline std::optional<DecodedPng> read_png(const std::string& bytes) { return read_png(bytes.data(), bytes.size()); }
inline std::optional<DecodedPng> read_png(const std::vector<uint8_t>& bytes) { return read_png(bytes.data(), bytes.size()); }

// The PNG file's colour type and depth from its header (bytes 24 and 25).
inline std::pair<int, int> png_depth_and_type(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 26) return {-1, -1};
    return {bytes[24], bytes[25]};
}

}  // namespace corvanta::testing
