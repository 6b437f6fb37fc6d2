#pragma once
// Pixels of icons, and the program's own context as the framework receives it.
#include <cstdint>
#include <ostream>
#include <vector>

#include "context/app_context.h"
#include "framework/icon.h"

namespace corvanta::testing {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Rgba& p) {
    return o << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

inline Rgba pixel(const fw::RgbaIcon& icon, uint32_t x, uint32_t y) {
    const uint8_t* p = icon.rgba().data() + (size_t{y} * icon.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline fw::RgbaIcon solid(uint32_t w, uint32_t h, Rgba c) {
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {c.r, c.g, c.b, c.a});
    return fw::RgbaIcon::owned(std::move(px), w, h);
}

// The program's own context, as the framework receives it.
inline fw::Context program_context() { return context::to_framework_context(context::build_app_context({})); }

}  // namespace corvanta::testing
