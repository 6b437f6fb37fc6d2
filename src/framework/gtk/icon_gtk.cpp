/*
 * Turns RGBA pixels that passed check_icon into a GdkPixbuf and sets it as a GTK window's icon.
 */
#include "framework/gtk/icon_gtk.h"

#include <cstring>

namespace corvanta::fw::gtk {

Result<GdkPixbuf*> to_pixbuf(const RgbaIcon& icon) {
    if (auto r = check_icon(icon); !r) return std::move(r).take_error();
    const size_t len = icon.rgba().size();
    // The pixbuf uses this buffer in place, so it gets a heap copy that g_free releases with the
    // pixbuf.
    auto* copy = static_cast<guchar*>(g_malloc(len));
    std::memcpy(copy, icon.rgba().data(), len);
    return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width()),
                                    static_cast<int>(icon.height()), static_cast<int>(icon.width() * 4),
                                    [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

Result<void> set_window_icon(GtkWindow* window, const std::optional<RgbaIcon>& icon) {
    if (!icon) return Ok();
    auto pixbuf = to_pixbuf(*icon);
    if (!pixbuf) return std::move(pixbuf).take_error();
    gtk_window_set_icon(window, *pixbuf);
    // The window holds its own reference, so the one to_pixbuf returned is dropped.
    g_object_unref(*pixbuf);
    return Ok();
}

}  // namespace corvanta::fw::gtk
