#pragma once
// Native icons for GTK windows.
#include <gtk/gtk.h>

#include "framework/icon.h"

namespace corvanta::fw::gtk {

// A pixbuf over a checked copy of the pixels; the caller owns the reference.
Result<GdkPixbuf*> to_pixbuf(const RgbaIcon& icon);

// Sets the icon a window was prepared with (none: the window keeps no icon).
Result<void> set_window_icon(GtkWindow* window, const std::optional<RgbaIcon>& icon);

}  // namespace corvanta::fw::gtk
