/*
 * Prepares what a tray icon shows: a declaration and an optional image become TrayOptions, and
 * RGBA pixels become the ARGB pixmaps a host reads. check_icon() guards both paths before any
 * pixel is used. Scaling works on RGBA, and the byte order changes last.
 */
#include "framework/tray.h"

namespace corvanta::fw {

TrayOptions tray_options(const TrayDecl& decl, const std::optional<RgbaIcon>& image) {
    TrayOptions o;
    o.id = decl.id.value_or(kDefaultTrayId);
    if (image && check_icon(*image)) o.icon = image;  // a rejected image is dropped silently
    o.title = decl.title;
    o.tooltip = decl.tooltip;
    o.icon_as_template = decl.icon_as_template;
    o.show_menu_on_left_click = decl.show_menu_on_left_click;
    return o;
}

namespace {

// Moves alpha to the front: the pixel 10 20 30 255 becomes 255 10 20 30. The caller must supply w
// * h * 4 readable bytes.
ArgbPixmap to_argb(const uint8_t* rgba, uint32_t w, uint32_t h) {
    ArgbPixmap p{static_cast<int32_t>(w), static_cast<int32_t>(h), std::vector<uint8_t>(size_t{w} * h * 4)};
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        p.argb[i * 4] = rgba[i * 4 + 3];
        p.argb[i * 4 + 1] = rgba[i * 4];
        p.argb[i * 4 + 2] = rgba[i * 4 + 1];
        p.argb[i * 4 + 3] = rgba[i * 4 + 2];
    }
    return p;
}

// Averages f x f blocks, colours weighted by their alpha (straight alpha stays straight).
std::vector<uint8_t> shrink(const uint8_t* src, uint32_t w, uint32_t h, uint32_t f) {
    uint32_t ow = w / f, oh = h / f;
    std::vector<uint8_t> out(size_t{ow} * oh * 4);
    for (uint32_t y = 0; y < oh; ++y) {
        for (uint32_t x = 0; x < ow; ++x) {
            uint64_t r = 0, g = 0, b = 0, a = 0;
            for (uint32_t j = 0; j < f; ++j) {
                const uint8_t* row = &src[(size_t{y * f + j} * w + size_t{x} * f) * 4];
                for (uint32_t i = 0; i < f; ++i) {
                    const uint8_t* px = row + i * 4;
                    r += uint64_t{px[0]} * px[3];
                    g += uint64_t{px[1]} * px[3];
                    b += uint64_t{px[2]} * px[3];
                    a += px[3];
                }
            }
            uint8_t* o = &out[(size_t{y} * ow + x) * 4];
            // A fully transparent block has no weight to divide by and keeps the zeros the buffer
            // started with. With f = 2, one opaque pixel of red 200 among three transparent ones
            // gives r = 51000 and a = 255, so red stays 200 while alpha becomes 64.
            if (a) {
                o[0] = static_cast<uint8_t>((r + a / 2) / a);
                o[1] = static_cast<uint8_t>((g + a / 2) / a);
                o[2] = static_cast<uint8_t>((b + a / 2) / a);
            }
            uint64_t n = uint64_t{f} * f;
            o[3] = static_cast<uint8_t>((a + n / 2) / n);
        }
    }
    return out;
}

}  // namespace

Result<std::vector<ArgbPixmap>> tray_pixmaps(const RgbaIcon& icon) {
    // The conversion writes new buffers: the stored pixels are only read.
    if (auto r = check_icon(icon); !r) return std::move(r).take_error();
    std::vector<ArgbPixmap> out;
    const uint8_t* px = icon.rgba().data();
    const uint32_t w = icon.width(), h = icon.height();
    out.push_back(to_argb(px, w, h));
    if (w == h) {
        // Each copy is made from the full-size pixels, so rounding does not add up. A 48-pixel
        // icon gets only the 16-pixel copy, with factor 3, because 48 is not a multiple of 32.
        for (uint32_t size : {256u, 64u, 32u, 16u}) {
            if (size >= w || w % size != 0) continue;
            auto small = shrink(px, w, h, w / size);
            out.push_back(to_argb(small.data(), size, size));
        }
    }
    return out;
}

}  // namespace corvanta::fw
