#pragma once
// A scripted screen for tests: a fixed list of displays, each captured as one flat colour.
#include <atomic>
#include <memory>
#include <optional>

#include "platform/screen/screen.h"

namespace corvanta::screen {

class FakeScreen : public Screen {
public:
    std::vector<DisplayArea> list;
    std::optional<std::string> list_error;     // displays() fails with it
    std::optional<std::string> capture_error;  // capture() fails with it
    uint32_t colour = 0x336699ff;              // RGBA of every pixel
    std::atomic<int> captures{0};
    DisplayArea last_captured;

    fw::Result<std::vector<DisplayArea>> displays() override {
        if (list_error) return fw::Error(*list_error);
        return list;
    }
    fw::Result<Image> capture(const DisplayArea& area) override {
        ++captures;
        last_captured = area;
        if (capture_error) return fw::Error(*capture_error);
        Image img{area.width, area.height, {}};
        img.rgba.resize(size_t(area.width) * area.height * 4);
        for (size_t i = 0; i < img.rgba.size(); i += 4) {
            img.rgba[i] = uint8_t(colour >> 24);
            img.rgba[i + 1] = uint8_t(colour >> 16);
            img.rgba[i + 2] = uint8_t(colour >> 8);
            img.rgba[i + 3] = uint8_t(colour);
        }
        return img;
    }
};

// Two displays, the one listed first on the right.
inline std::shared_ptr<FakeScreen> two_displays() {
    auto s = std::make_shared<FakeScreen>();
    s->list = {{1280, 0, 64, 48, "right"}, {0, 0, 32, 24, "left"}};
    return s;
}

}  // namespace corvanta::screen
