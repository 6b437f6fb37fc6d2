#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/shared_state.h"
#include "framework/command.h"
#include "framework/json_text.h"
#include "platform/input/paste.h"

namespace corvanta::fw {
class Platform;
}

namespace corvanta::commands {

// What the clipboard held at one moment. Its HTML is never read: `html` is always null.
struct ClipboardContent {
    std::optional<std::string> text;
    std::optional<std::vector<uint8_t>> image;  // RGBA, four bytes a pixel, row after row
    int64_t timestamp = 0;                      // Unix seconds
    // Why an image that is there was not read (too large, cut short, no end in time).
    std::optional<std::string> image_error;
};

// {"text":...,"html":null,"image":[...],"timestamp":...}, compact.
fw::JsonText to_json(ClipboardContent c);

// An image file as the clipboard's owner gave it.
struct ClipboardFile {
    std::string type;  // the target it was asked as; empty: the owner offers no image
    std::string bytes;
};

struct ClipboardServices {
    // A sender for one paste; null: XTest on $DISPLAY.
    std::function<std::unique_ptr<input::PasteSender>()> paste = nullptr;
    // The clipboard's image file, read on the calling worker within the clipboard's wait and a
    // byte cap: a PNG when offered, else the first offered of `readable` (none: no X connection,
    // and the platform's clipboard is asked; an error: offered and not given whole); null: over
    // an X connection of our own.
    std::function<fw::Result<std::optional<ClipboardFile>>(const std::vector<std::string>& readable)> image =
        nullptr;
};

// Reads text and image, notes a text in `state`; never fails (what cannot be read is null, and
// an image that is there but cannot be read says why in image_error).
ClipboardContent read_clipboard_content(fw::Platform& platform, ClipboardState& state,
                                        const ClipboardServices& services);

// clipboard_read, clipboard_copy, clipboard_paste, clipboard_recheck_permissions.
void declare_clipboard_with(fw::CommandTable& t, ClipboardServices services);
void declare_clipboard(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands
