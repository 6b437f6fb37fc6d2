#pragma once
// An image as raw 8-bit RGBA pixels, straight alpha, rows top to bottom without padding. The
// pixels are either a view of data that outlives the icon (the built-in images) or owned.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/result.h"

namespace corvanta::fw {

class RgbaIcon {
public:
    // A view: `data` must outlive every copy of the icon.
    static RgbaIcon view(std::span<const uint8_t> data, uint32_t width, uint32_t height);
    static RgbaIcon owned(std::vector<uint8_t> data, uint32_t width, uint32_t height);

    std::span<const uint8_t> rgba() const { return data_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    std::span<const uint8_t> data_;
    std::shared_ptr<const std::vector<uint8_t>> owned_;
    uint32_t width_ = 0, height_ = 0;
};

// The invariants every conversion checks first: no side of 0, whole pixels, and exactly
// width x height x 4 bytes. The error is the framework's icon error.
Result<void> check_icon(const RgbaIcon& icon);

// The checked pixels as a copy the caller may change.
Result<std::vector<uint8_t>> copy_pixels(const RgbaIcon& icon);

struct Context;
struct WindowDecl;
// The icon a window about to be created gets: its declaration's own, else the default window
// icon, else none; a rejected icon is an error and the window is not created.
Result<std::optional<RgbaIcon>> window_icon_for(const WindowDecl& decl, const Context& ctx);

}  // namespace corvanta::fw
