/*
 * Wraps the RGBA arrays linked into the program as square icons, each spanning the bytes from its
 * start symbol to its end symbol.
 */
#include "context/builtin_icons.h"

// Defined by the assembler file that includes the drawn pixels.
extern "C" const uint8_t corvanta_window_icon_rgba[], corvanta_window_icon_rgba_end[];
extern "C" const uint8_t corvanta_tray_icon_rgba[], corvanta_tray_icon_rgba_end[];

namespace corvanta::context {

// A side of 256 takes 256 * 256 * 4 = 262144 bytes.
fw::RgbaIcon builtin_window_icon() {
    return fw::RgbaIcon::view({corvanta_window_icon_rgba, corvanta_window_icon_rgba_end}, kWindowIconSide,
                              kWindowIconSide);
}

fw::RgbaIcon builtin_tray_icon() {
    return fw::RgbaIcon::view({corvanta_tray_icon_rgba, corvanta_tray_icon_rgba_end}, kTrayIconSide, kTrayIconSide);
}

}  // namespace corvanta::context
