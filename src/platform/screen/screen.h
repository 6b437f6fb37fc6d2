#pragma once
// The screen: the attached displays as rectangles of the root, and a picture of one of them as
// RGBA (8 bits each, alpha 255, rows top to bottom). One implementation over X11, a fake for tests.
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace corvanta::screen {

struct DisplayArea {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    std::string name;
};

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

class Screen {
public:
    virtual ~Screen() = default;
    // In the platform's own order. Empty when there is no display to reach (no desktop).
    virtual fw::Result<std::vector<DisplayArea>> displays() = 0;
    virtual fw::Result<Image> capture(const DisplayArea& area) = 0;
};

struct X11Options {
    std::string display_name;  // empty: $DISPLAY
    bool use_shm = true;       // false: always XGetImage
};

// A connection of its own per call.
std::shared_ptr<Screen> x11_screen(X11Options options = {});

// The PNG file of an image: colour type RGBA, depth 8, a moderate compression level.
fw::Result<std::vector<uint8_t>> encode_png(const Image& image);
// A PNG file of any bit depth and colour type as 8-bit RGBA; a picture of more than
// `max_pixels` (by default 16384 x 8192) is refused from its header. A file cut short is an error.
fw::Result<Image> decode_png(std::string_view file);
fw::Result<Image> decode_png(std::string_view file, uint64_t max_pixels);

struct PngSize {
    uint32_t width = 0, height = 0;
};
// The size a PNG file's header claims; none: no PNG header.
std::optional<PngSize> png_size(std::string_view file);

struct DisplayPng {
    std::vector<uint8_t> data;  // the PNG file
    uint32_t width = 0, height = 0;
};
// The caller's wording of each step's failure: a prefix for the step's own error, or the whole text.
struct FirstDisplayTexts {
    const char* list_failed;
    const char* no_display;
    const char* capture_failed;
    const char* encode_failed;
};
// The first of the displays, captured and encoded; `captured` sees the picture before encoding.
fw::Result<DisplayPng> first_display_png(Screen& screen, const FirstDisplayTexts& texts,
                                         const std::function<void(const Image&)>& captured = nullptr);

}  // namespace corvanta::screen
