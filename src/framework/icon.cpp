/*
 * Builds icons over borrowed or shared pixels and vouches for their size only at the point of use.
 * The two factories take any size and data as given. check_icon runs when pixels are copied or a
 * window's icon is chosen, so a mismatch surfaces there as an error.
 */
#include "framework/icon.h"

#include <string>

#include "framework/context.h"

namespace corvanta::fw {

RgbaIcon RgbaIcon::view(std::span<const uint8_t> data, uint32_t width, uint32_t height) {
    RgbaIcon i;
    i.data_ = data;
    i.width_ = width;
    i.height_ = height;
    return i;
}

RgbaIcon RgbaIcon::owned(std::vector<uint8_t> data, uint32_t width, uint32_t height) {
    RgbaIcon i;
    // The span points into the shared vector's buffer, so copies of the icon share one set of
    // pixels and keep it alive.
    i.owned_ = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    i.data_ = *i.owned_;
    i.width_ = width;
    i.height_ = height;
    return i;
}

Result<void> check_icon(const RgbaIcon& icon) {
    const size_t len = icon.rgba().size();
    if (icon.width() == 0 || icon.height() == 0)
        return Error("invalid icon: width and height must not be 0 (" + std::to_string(icon.width()) + " x " +
                     std::to_string(icon.height()) + ")");
    if (len % 4 != 0) return Error("invalid icon: " + std::to_string(len) + " bytes of RGBA data is not whole pixels");
    // Widened to 64 bits first: in 32 bits 65536 x 65536 x 4 would wrap to 0.
    if (uint64_t{icon.width()} * icon.height() * 4 != len)
        return Error("invalid icon: " + std::to_string(len) + " bytes of RGBA data for " +
                     std::to_string(icon.width()) + " x " + std::to_string(icon.height()) + " pixels");
    return Ok();
}

Result<std::vector<uint8_t>> copy_pixels(const RgbaIcon& icon) {
    if (auto r = check_icon(icon); !r) return std::move(r).take_error();
    return std::vector<uint8_t>(icon.rgba().begin(), icon.rgba().end());
}

Result<std::optional<RgbaIcon>> window_icon_for(const WindowDecl& decl, const Context& ctx) {
    // An own icon that fails the check is an error; the default does not step in for it.
    const std::optional<RgbaIcon>& icon = decl.icon ? decl.icon : ctx.default_window_icon;
    if (!icon) return std::optional<RgbaIcon>();
    if (auto r = check_icon(*icon); !r) return std::move(r).take_error();
    return icon;
}

}  // namespace corvanta::fw
