/*
 * Lists the displays, captures the first and encodes it as PNG, stopping at the first failing step
 * with the caller's text for it. The callback runs between capture and encoding, so it has seen
 * the picture even when encoding then fails.
 */
#include "platform/screen/screen.h"

namespace corvanta::screen {

fw::Result<DisplayPng> first_display_png(Screen& screen, const FirstDisplayTexts& texts,
                                         const std::function<void(const Image&)>& captured) {
    auto list = screen.displays();
    if (!list) return fw::Error(texts.list_failed + list.error());
    if (list->empty()) return fw::Error(texts.no_display);
    auto image = screen.capture(list->front());
    if (!image) return fw::Error(texts.capture_failed + image.error());
    if (captured) captured(*image);
    auto png = encode_png(*image);
    if (!png) return fw::Error(texts.encode_failed + png.error());
    return DisplayPng{std::move(*png), image->width, image->height};
}

}  // namespace corvanta::screen
