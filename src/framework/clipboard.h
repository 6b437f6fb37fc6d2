#pragma once
// The system clipboard as the commands reach it: requests answered later, on any thread, by a
// platform that owns the clipboard on its GUI thread; and the worker-side waits over them.
//
//   auto text = fw::clipboard::read_text(app.platform());   // waits at most kWait
//   if (!text) ... text.error() is the facility's message
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace corvanta::fw {

class Platform;

class ClipboardAccess {
public:
    struct Image {
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgba;  // 8-bit RGBA, four bytes a pixel, row after row
    };
    using TextRead = std::function<void(std::optional<std::string> text)>;  // none: no text
    // None: no image; an error: an image that is there but cannot be read (image_too_large, or
    // kImageUnreadable and why).
    using ImageRead = std::function<void(Result<std::optional<Image>> image)>;
    using Written = std::function<void(bool taken)>;

    virtual ~ClipboardAccess() = default;
    // Each request calls `done` at most once, on any thread. A clipboard that cannot answer
    // releases `done` uncalled.
    virtual void read_text(TextRead done) = 0;
    virtual void read_image(ImageRead done) = 0;
    // Replaces the whole content with `text`.
    virtual void write_text(std::string text, Written done) = 0;
    // The image formats decode_image reads, as MIME types; none by default.
    virtual std::vector<std::string> image_types() const { return {}; }
    // An image file of a format decode_image reads (told from its bytes), refused from its size
    // before its pixels exist; on the calling thread. None: bytes of no image format.
    virtual Result<std::optional<Image>> decode_image(const std::string& file) const {
        (void)file;
        return std::optional<Image>();
    }
};

namespace clipboard {

inline constexpr const char* kHeld = "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kNotPlaced =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";
inline constexpr const char* kNotThere =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// The largest clipboard image read, in pixels, whichever path decodes it, checked from the
// file's header before any pixel is. The page holds the pixels as an array of numbers, eight
// bytes each in the engine, beside the answer's own bytes: 2^24 pixels (a 5120 x 2880 screen
// fits) are 64 MiB of RGBA and about 600 MiB in the page.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 24;
inline constexpr const char* kImageTooLarge = "The image on the clipboard is too large to read: ";
inline constexpr const char* kImageUnreadable = "The image on the clipboard cannot be read: ";
// kImageTooLarge followed by "W x H".
std::string image_too_large(uint64_t width, uint64_t height);
inline bool image_fits(uint64_t width, uint64_t height) {
    return width && height && width <= kMaxImagePixels && height <= kMaxImagePixels / width;
}

// How long a worker waits for the GUI thread's answer. A request that is not answered in time,
// or released unanswered, counts as a clipboard held by someone else.
inline constexpr std::chrono::milliseconds kWait{2000};

Result<std::string> read_text(Platform& platform, std::chrono::milliseconds wait = kWait);
Result<ClipboardAccess::Image> read_image(Platform& platform, std::chrono::milliseconds wait = kWait);
Result<void> write_text(Platform& platform, std::string text, std::chrono::milliseconds wait = kWait);

}  // namespace clipboard
}  // namespace corvanta::fw
