// The clipboard commands: read text and image, copy a text, paste into the focused window, and
// probe access. Progress goes to standard output only.
#include "commands/clipboard.h"

#include <algorithm>
#include <chrono>

#include "commands/clock.h"
#include "framework/app.h"
#include "framework/clipboard.h"
#include "platform/input/paste.h"
#include "platform/screen/screen.h"
#include "platform/x11/selection.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {
namespace {

constexpr const char* kReading = "[Clipboard] clipboard:read - Reading content";
constexpr const char* kTextRead = "[Clipboard] ✅ Text content read: ";
constexpr const char* kNoText = "[Clipboard] No text content available";
constexpr const char* kImageRead = "[Clipboard] ✅ Image content read: ";
constexpr const char* kNoImage = "[Clipboard] No image content available";
constexpr const char* kImageRefused = "[Clipboard] ❌ ";
constexpr const char* kCopying = "[Clipboard] clipboard:copy - Setting content: ";
constexpr const char* kCopied = "[Clipboard] ✅ clipboard:copy completed successfully";
constexpr const char* kCopyFailed = "Failed to set clipboard content: ";
constexpr const char* kPasteStart = "[Clipboard] clipboard:paste - Starting auto-paste operation";
constexpr const char* kNothingToPaste = "[Clipboard] No text content available for paste";
constexpr const char* kPasting = "[Clipboard] Pasting ";
constexpr const char* kPastingTail = " chars to active application";
constexpr const char* kSendingKeys = "[Clipboard] Executing X11 paste via XTest";
constexpr const char* kPasteFailedLine = "[Clipboard] ❌ X11 auto-paste failed: ";
constexpr const char* kPasted = "[Clipboard] ✅ X11 auto-paste successful";
constexpr const char* kNoXTest = "Failed to execute XTest paste: ";
constexpr const char* kPasteFailed = "Failed to paste: ";
constexpr const char* kRechecking = "[Clipboard] Rechecking permissions";
constexpr const char* kProbeText = "test_permission_check";
constexpr const char* kFullAccess = "[Clipboard] ✅ Full clipboard access available";
constexpr const char* kLimitedWarning = "[Clipboard] ⚠️ ";

std::string chars(const std::string& utf8) { return std::to_string(utf8.size()) + " chars"; }
const char* word(bool b) { return b ? "true" : "false"; }

// An image that is there and cannot be read is said in words: a null would read as none.
fw::Result<fw::JsonText> clipboard_read(fw::App& app, ClipboardState& state, const ClipboardServices& services) {
    auto content = read_clipboard_content(app.platform(), state, services);
    if (content.image_error) return fw::Error(std::move(*content.image_error));
    return to_json(std::move(content));
}

fw::Result<bool> clipboard_copy(fw::App& app, std::string content, ClipboardState& state) {
    print_line(kCopying + chars(content));
    auto written = fw::clipboard::write_text(app.platform(), content);
    if (!written) return fw::Error(kCopyFailed + written.error());
    auto record = state.lock();
    if (!record) return std::move(record).take_error();
    (*record)->last_text = std::move(content);
    print_line(kCopied);
    return true;
}

fw::Result<bool> clipboard_paste(fw::App& app, ClipboardState& state, const ClipboardServices& services) {
    print_line(kPasteStart);
    auto content = read_clipboard_content(app.platform(), state, services);
    if (!content.text) {
        print_line(kNothingToPaste);
        return false;
    }
    print_line(kPasting + std::to_string(content.text->size()) + kPastingTail);
    print_line(kSendingKeys);
    // The keys paste whatever the clipboard holds by the time the focused window asks for it.
    auto sender = services.paste();
    if (auto opened = sender->open(); !opened) return fw::Error(kNoXTest + opened.error());
    if (auto sent = sender->send(); !sent) {
        print_line(kPasteFailedLine + sent.error());
        return fw::Error(kPasteFailed + sent.error());
    }
    print_line(kPasted);
    return true;
}

// The write probe leaves its text on the clipboard: that is the probe.
fw::Result<bool> clipboard_recheck_permissions(fw::App& app) {
    print_line(kRechecking);
    const bool read = fw::clipboard::read_text(app.platform()).ok();
    const bool write = fw::clipboard::write_text(app.platform(), kProbeText).ok();
    if (read && write) {
        print_line(kFullAccess);
        return true;
    }
    std::string message = std::string("Limited clipboard access - read: ") + word(read) + ", write: " + word(write);
    print_line(kLimitedWarning + message);
    return fw::Error(std::move(message));
}

// The PNG file of the largest picture within the cap, its RGBA stored uncompressed, with room;
// the cap of every image file read.
constexpr size_t kMaxImageFileBytes = size_t(fw::clipboard::kMaxImagePixels) * 4 + (size_t(1) << 20);
constexpr const char* kPng = "image/png";

// The image as the owner's file, read and decoded on this worker: the GUI thread, which the
// platform's clipboard runs on, would otherwise carry the transfer (with no cap) and the
// decoding of a large picture, and the window would not paint meanwhile. A PNG is decoded
// here, any other format by the platform's decoder. None: no X connection, ask the platform.
std::optional<fw::Result<std::vector<uint8_t>>> image_file(fw::Platform& platform, const ClipboardServices& services) {
    using Image = fw::Result<std::vector<uint8_t>>;
    auto* access = platform.clipboard();
    auto file = services.image(access ? access->image_types() : std::vector<std::string>());
    if (!file) return Image(fw::Error(fw::clipboard::kImageUnreadable + file.error()));
    if (!*file) return std::nullopt;
    auto& [type, bytes] = **file;
    if (type.empty()) return Image(fw::Error(fw::clipboard::kNotThere));
    // Some owners answer any format with the one they have: the decoder tells it by its bytes.
    if (auto size = type == kPng ? screen::png_size(bytes) : std::nullopt) {
        if (!fw::clipboard::image_fits(size->width, size->height))
            return Image(fw::Error(fw::clipboard::image_too_large(size->width, size->height)));
        auto image = screen::decode_png(bytes, fw::clipboard::kMaxImagePixels);
        if (!image) return Image(fw::Error(fw::clipboard::kImageUnreadable + image.error()));
        return Image(std::move(image->rgba));
    }
    if (!access) return Image(fw::Error(fw::clipboard::kNotThere));
    auto image = access->decode_image(bytes);
    if (!image) return Image(std::move(image).take_error());
    if (!*image) return Image(fw::Error(fw::clipboard::kNotThere));
    return Image(std::move((*image)->rgba));
}

fw::Result<std::optional<ClipboardFile>> image_over_x11(const std::vector<std::string>& readable) {
    auto c = x11::Connection::open();
    if (!c) return std::optional<ClipboardFile>();
    auto targets = x11::read_targets(*c, "CLIPBOARD", fw::clipboard::kWait);
    if (!targets) return std::move(targets).take_error();
    auto offered = [&](const std::string& t) { return std::find(targets->begin(), targets->end(), t) != targets->end(); };
    ClipboardFile file;
    if (offered(kPng)) file.type = kPng;
    else if (auto it = std::find_if(targets->begin(), targets->end(),
                                    [&](const std::string& t) { return std::find(readable.begin(), readable.end(), t) != readable.end(); });
             it != targets->end())
        file.type = *it;
    if (file.type.empty()) return std::optional(std::move(file));
    auto bytes = x11::read_selection(*c, "CLIPBOARD", file.type.c_str(), fw::clipboard::kWait, kMaxImageFileBytes);
    if (!bytes) return std::move(bytes).take_error();
    // Offered and then not handed over: there is an image, and it cannot be read.
    if (!*bytes || (*bytes)->empty()) return fw::Error("its owner did not hand it over as " + file.type);
    file.bytes = std::move(**bytes);
    return std::optional(std::move(file));
}

}  // namespace

fw::JsonText to_json(ClipboardContent c) {
    fw::JsonText out;
    out.text = "{\"text\":" + (c.text ? fw::dump(fw::OJson(*c.text)) : std::string("null")) + ",\"html\":null,\"image\":";
    if (c.image) fw::append_byte_part(out, std::move(*c.image));
    else out.text += "null";
    out.text += ",\"timestamp\":" + std::to_string(c.timestamp) + "}";
    return out;
}

ClipboardContent read_clipboard_content(fw::Platform& platform, ClipboardState& state,
                                        const ClipboardServices& services) {
    print_line(kReading);
    ClipboardContent c;
    if (auto text = fw::clipboard::read_text(platform)) {
        print_line(kTextRead + chars(*text));
        c.text = std::move(*text);
    } else {
        print_line(kNoText);
    }
    if (auto image = image_file(platform, services)) {
        if (*image) c.image = std::move(**image);
        else if (image->error() != fw::clipboard::kNotThere) c.image_error = image->error();
    } else if (auto read = fw::clipboard::read_image(platform)) {
        c.image = std::move(read->rgba);
    } else if (read.error() != fw::clipboard::kHeld && read.error() != fw::clipboard::kNotThere) {
        c.image_error = read.error();
    }
    if (c.image) print_line(kImageRead + std::to_string(c.image->size()) + " bytes");
    else if (c.image_error) print_line(kImageRefused + *c.image_error);
    else print_line(kNoImage);
    if (c.text) {
        // Reading cannot fail, so a lock a failed task left behind is written through.
        auto record = state.lock_ignoring_poison();
        record->last_text = c.text;
    }
    c.timestamp = static_cast<int64_t>(clock::unix_seconds());
    return c;
}

void declare_clipboard_with(fw::CommandTable& t, ClipboardServices services) {
    if (!services.paste) services.paste = [] { return input::xtest_paste_sender(); };
    if (!services.image) services.image = image_over_x11;
    auto s = std::make_shared<const ClipboardServices>(std::move(services));
    t.add("clipboard_read", [s](fw::App& app, ClipboardState& state) { return clipboard_read(app, state, *s); },
          fw::app_handle, fw::state<ClipboardState>("state"));
    t.add("clipboard_copy", clipboard_copy, fw::app_handle, fw::arg<std::string>("content"),
          fw::state<ClipboardState>("state"));
    t.add("clipboard_paste", [s](fw::App& app, ClipboardState& state) { return clipboard_paste(app, state, *s); },
          fw::app_handle, fw::state<ClipboardState>("state"));
    t.add("clipboard_recheck_permissions", clipboard_recheck_permissions, fw::app_handle);
}

void declare_clipboard(fw::CommandTable& t) { declare_clipboard_with(t, {}); }

}  // namespace corvanta::commands
