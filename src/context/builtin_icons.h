#pragma once
// The two pictures built into the program image as raw RGBA, drawn when the program is built.
#include "framework/icon.h"

namespace corvanta::context {

inline constexpr uint32_t kWindowIconSide = 256;
inline constexpr uint32_t kTrayIconSide = 1024;

// Views of the built-in pixels: never copied, never freed.
fw::RgbaIcon builtin_window_icon();
fw::RgbaIcon builtin_tray_icon();

}  // namespace corvanta::context
