#include "framework/gtk/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <cstring>

#include "framework/json.h"
#include "utils/utf8.h"

namespace corvanta::fw::gtk {
namespace {

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Runs `fn` on the GTK thread. A request dropped there unrun (the loop is gone) takes its
// callback with it, which the waiting worker sees as no answer.
template <class F>
void on_gtk_thread(F fn) {
    auto* heap = new F(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<F*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<F*>(p); });
}

// 8-bit RGB or RGBA rows at any stride, as packed RGBA (alpha 255 where the image has none).
std::optional<ClipboardAccess::Image> rgba_of(GdkPixbuf* pb) {
    if (!pb || gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
        return std::nullopt;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    if (w <= 0 || h <= 0 || !((channels == 4 && alpha) || (channels == 3 && !alpha))) return std::nullopt;
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    ClipboardAccess::Image img;
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    uint8_t* out = img.rgba.data();
    for (int y = 0; y < h; ++y) {
        const guint8* row = px + static_cast<size_t>(y) * static_cast<size_t>(stride);
        if (channels == 4) {
            std::memcpy(out, row, static_cast<size_t>(w) * 4);
            out += static_cast<size_t>(w) * 4;
        } else {
            for (int x = 0; x < w; ++x, row += 3) {
                *out++ = row[0];
                *out++ = row[1];
                *out++ = row[2];
                *out++ = 255;
            }
        }
    }
    return img;
}

class GtkClipboardAccess : public ClipboardAccess {
public:
    // Text is asked for only when the owner offers it: some owners answer every format with
    // what they hold, and a picture asked for as text would be carried here whole, for nothing.
    void read_text(TextRead done) override {
        on_gtk_thread([done = std::move(done)]() mutable {
            gtk_clipboard_request_targets(
                board(),
                [](GtkClipboard*, GdkAtom* targets, gint n, gpointer p) {
                    std::unique_ptr<TextRead> cb(static_cast<TextRead*>(p));
                    if (!targets || n <= 0 || !gtk_targets_include_text(targets, n)) return (*cb)(std::nullopt);
                    // Asked on a later turn: GTK has not finished with the targets' answer yet.
                    on_gtk_thread([done = std::move(*cb)]() mutable { request_text(std::move(done)); });
                },
                new TextRead(std::move(done)));
        });
    }

    void read_image(ImageRead done) override {
        on_gtk_thread([done = std::move(done)]() mutable {
            gtk_clipboard_request_image(
                board(),
                [](GtkClipboard*, GdkPixbuf* pb, gpointer p) {
                    std::unique_ptr<ImageRead> cb(static_cast<ImageRead*>(p));
                    (*cb)(rgba_of(pb));
                },
                new ImageRead(std::move(done)));
        });
    }

    void write_text(std::string text, Written done) override {
        on_gtk_thread([text = std::move(text), done = std::move(done)]() mutable { done(set_text(std::move(text))); });
    }

private:
    static void request_text(TextRead done) {
        gtk_clipboard_request_text(
            board(),
            [](GtkClipboard*, const gchar* text, gpointer p) {
                std::unique_ptr<TextRead> cb(static_cast<TextRead*>(p));
                if (text) (*cb)(lossy_utf8(text));
                else (*cb)(std::nullopt);
            },
            new TextRead(std::move(done)));
    }

    // gtk_clipboard_set_text() cannot say whether the selection was taken; this can.
    static bool set_text(std::string text) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        auto* owned = new std::string(std::move(text));
        gboolean taken = gtk_clipboard_set_with_data(
            board(), targets, static_cast<guint>(n),
            [](GtkClipboard*, GtkSelectionData* sel, guint, gpointer p) {
                auto* s = static_cast<std::string*>(p);
                gtk_selection_data_set_text(sel, s->data(), static_cast<gint>(s->size()));
            },
            [](GtkClipboard*, gpointer p) { delete static_cast<std::string*>(p); }, owned);
        gtk_target_table_free(targets, n);
        if (!taken) {
            delete owned;  // not handed over: the clear callback never runs
            return false;
        }
        // A clipboard manager may keep the text after the program ends.
        gtk_clipboard_set_can_store(board(), nullptr, 0);
        return true;
    }
};

}  // namespace

std::unique_ptr<ClipboardAccess> make_clipboard() { return std::make_unique<GtkClipboardAccess>(); }

}  // namespace corvanta::fw::gtk
