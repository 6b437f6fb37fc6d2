#include "framework/gtk/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/gtk/gtk_thread.h"
#include "framework/json.h"
#include "utils/utf8.h"

namespace corvanta::fw::gtk {
namespace {

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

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

struct ClaimedSize {
    int width = 0, height = 0;
    bool refused = false;
    std::vector<bool> rows;  // the rows the file's data reached
};

void on_size(GdkPixbufLoader* loader, gint w, gint h, gpointer p) {
    auto* s = static_cast<ClaimedSize*>(p);
    s->width = w;
    s->height = h;
    s->refused = w <= 0 || h <= 0 || !clipboard::image_fits(uint64_t(w), uint64_t(h));
    // A size of zero tells the format's reader to stop before it allocates.
    if (s->refused) gdk_pixbuf_loader_set_size(loader, 0, 0);
    else s->rows.assign(size_t(h), false);
}

void on_area(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer p) {
    auto* s = static_cast<ClaimedSize*>(p);
    for (gint r = std::max(y, 0); r < y + height && size_t(r) < s->rows.size(); ++r) s->rows[size_t(r)] = true;
}

// An image file of any format GdkPixbuf reads, refused from its size before its pixels exist.
Result<std::optional<ClipboardAccess::Image>> decode_file(const std::string& file) {
    ClaimedSize size;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &size);
    g_signal_connect(loader, "area-updated", G_CALLBACK(on_area), &size);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.data()), file.size(), &err);
    // Closed in any case; its error counts only when writing went well.
    ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
    Result<std::optional<ClipboardAccess::Image>> out = std::optional<ClipboardAccess::Image>();
    if (size.refused) {
        out = Error(clipboard::image_too_large(uint64_t(size.width), uint64_t(size.height)));
    } else if (!ok && err && g_error_matches(err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE)) {
        // Bytes of no image format: some owners answer any format with the one they have.
    } else if (!ok) {
        out = Error(clipboard::kImageUnreadable + std::string(err ? err->message : "unknown format"));
    } else if (std::find(size.rows.begin(), size.rows.end(), false) != size.rows.end()) {
        // Some readers fill what a file cut short leaves out, and say nothing.
        out = Error(clipboard::kImageUnreadable + std::string("the file ends before its last row"));
    } else if (auto img = rgba_of(gdk_pixbuf_loader_get_pixbuf(loader))) {
        out = std::optional<ClipboardAccess::Image>(std::move(*img));
    } else {
        out = Error(clipboard::kImageUnreadable + std::string("unsupported pixel layout"));
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
    return out;
}

// The MIME types of the formats GdkPixbuf reads.
std::vector<std::string> pixbuf_types() {
    std::vector<std::string> out;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f; f = f->next) {
        gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(f->data));
        for (gchar** t = types; t && *t; ++t) out.emplace_back(*t);
        g_strfreev(types);
    }
    g_slist_free(formats);
    return out;
}

struct DecodeJob {
    std::string file;
    ClipboardAccess::ImageRead done;
};

// A request dropped unrun on the GTK thread (the loop is gone) takes its callback with it, which
// the waiting worker sees as no answer.
class GtkClipboardAccess : public ClipboardAccess {
public:
    // Text is asked for only when the owner offers it: some owners answer every format with
    // what they hold, and a picture asked for as text would be carried here whole, for nothing.
    void read_text(TextRead done) override {
        read_offered<TextRead, text_target, request_text>(std::move(done), std::nullopt);
    }

    // The GTK thread only carries the transfer of the file; it is decoded on a thread of GIO's
    // pool, so a large picture never stops the window.
    void read_image(ImageRead done) override {
        read_offered<ImageRead, image_target, request_file>(std::move(done), std::optional<Image>());
    }

    void write_text(std::string text, Written done) override {
        post([text = std::move(text), done = std::move(done)]() mutable { done(set_text(std::move(text))); });
    }

    std::vector<std::string> image_types() const override { return pixbuf_types(); }

    Result<std::optional<Image>> decode_image(const std::string& file) const override { return decode_file(file); }

private:
    // Fetches the format `pick` chooses among the owner's targets; `none` answers when it
    // chooses none (GDK_NONE).
    template <class Done, GdkAtom (*pick)(GdkAtom*, gint), void (*fetch)(GdkAtom, Done), class None>
    static void read_offered(Done done, None none) {
        struct Ask {
            Done done;
            None none;
        };
        post([ask = std::make_shared<Ask>(Ask{std::move(done), std::move(none)})] {
            gtk_clipboard_request_targets(
                board(),
                [](GtkClipboard*, GdkAtom* targets, gint n, gpointer p) {
                    std::unique_ptr<Ask> a(static_cast<Ask*>(p));
                    GdkAtom format = pick(targets, n);
                    if (format == GDK_NONE) return a->done(std::move(a->none));
                    // Asked on a later turn: GTK has not finished with the targets' answer yet.
                    post([done = std::move(a->done), format]() mutable { fetch(format, std::move(done)); });
                },
                new Ask(std::move(*ask)));
        });
    }

    // Any text target will do: GTK asks the owner for the best of them itself.
    static GdkAtom text_target(GdkAtom* targets, gint n) {
        for (gint i = 0; targets && i < n; ++i)
            if (gtk_targets_include_text(&targets[i], 1)) return targets[i];
        return GDK_NONE;
    }

    // The first target offered that GdkPixbuf reads, a PNG before any other.
    static GdkAtom image_target(GdkAtom* targets, gint n) {
        if (!targets || n <= 0) return GDK_NONE;
        GdkAtom found = GDK_NONE;
        const auto types = pixbuf_types();
        for (gint i = 0; i < n && found == GDK_NONE; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            if (name && std::find(types.begin(), types.end(), name) != types.end()) found = targets[i];
            g_free(name);
        }
        const GdkAtom png = gdk_atom_intern_static_string("image/png");
        for (gint i = 0; i < n; ++i)
            if (targets[i] == png) return png;
        return found;
    }

    static void request_file(GdkAtom format, ImageRead done) {
        gtk_clipboard_request_contents(
            board(), format,
            [](GtkClipboard*, GtkSelectionData* sel, gpointer p) {
                std::unique_ptr<ImageRead> cb(static_cast<ImageRead*>(p));
                const gint length = sel ? gtk_selection_data_get_length(sel) : -1;
                if (length <= 0) return (*cb)(std::optional<Image>());
                auto* job = new DecodeJob{std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(sel)),
                                                      static_cast<size_t>(length)),
                                          std::move(*cb)};
                GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
                g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<DecodeJob*>(j); });
                g_task_run_in_thread(task, [](GTask*, gpointer, gpointer j, GCancellable*) {
                    auto* d = static_cast<DecodeJob*>(j);
                    d->done(decode_file(d->file));
                });
                g_object_unref(task);
            },
            new ImageRead(std::move(done)));
    }

    static void request_text(GdkAtom, TextRead done) {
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
