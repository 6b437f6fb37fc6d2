/*
 * Lists the monitors of an X11 display and copies a rectangle of its root window into an RGBA
 * image. Each call opens its own connection, so the screen object holds nothing but its options
 * and no X state passes from displays() to capture(). A capture tries shared memory first when the
 * options allow it and falls back to XGetImage only when no shared segment could be set up; both
 * ways end in to_rgba, which turns the server's pixel layout into bytes.
 */
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>

#include "platform/screen/screen.h"
#include "platform/x11/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace corvanta::screen {
namespace {

fw::Result<x11::Connection> connect(const X11Options& o) {
    return x11::Connection::open(o.display_name.empty() ? nullptr : o.display_name.c_str());
}

std::string atom_name(::Display* d, Atom a) {
    // None is not a real atom: asking the server for its name would raise an X error, so it gets
    // an empty name here.
    if (a == None) return {};
    char* n = XGetAtomName(d, a);
    if (!n) return {};
    std::string s(n);
    XFree(n);
    return s;
}

// Where one colour channel sits in a pixel value: shift and width of its mask.
struct Channel {
    int shift = 0, bits = 0;
    // Counts the zero bits below the mask, then the run of ones: 0x07e0 gives shift 5 and bits 6.
    // A zero mask must return early, since the first loop would never end on it; of() then answers
    // 0.
    explicit Channel(unsigned long mask) {
        if (!mask) return;
        while (!(mask & 1)) { mask >>= 1; ++shift; }
        while (mask & 1) { mask >>= 1; ++bits; }
    }
    uint8_t of(unsigned long pixel) const {
        if (!bits) return 0;
        unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
        // Wide channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255. Below, a
        // 5-bit 16 becomes 16 * 255 / 31 = 131.
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        return uint8_t(v * 255 / ((1ul << bits) - 1));  // widen short channels to the full range
    }
};

Image to_rgba(XImage* xi, const Visual* v) {
    Image out{uint32_t(xi->width), uint32_t(xi->height), {}};
    out.rgba.resize(size_t(out.width) * out.height * 4);
    uint8_t* dst = out.rgba.data();
    const bool bgrx = std::endian::native == std::endian::little && xi->bits_per_pixel == 32 &&
                      xi->byte_order == LSBFirst && v->red_mask == 0xff0000 &&
                      v->green_mask == 0xff00 && v->blue_mask == 0xff;
    if (bgrx) {  // the usual 24-bit true-colour layout: B, G, R, X in memory
        // Whole words, so the loop vectorises: 0xXXRRGGBB in, 0xFFBBGGRR out (little-endian).
        for (int y = 0; y < xi->height; ++y) {
            // Rows may be padded, so they are stepped by bytes_per_line and not by width * 4.
            const char* row = xi->data + size_t(y) * xi->bytes_per_line;
            for (int x = 0; x < xi->width; ++x, dst += 4) {
                uint32_t v;
                std::memcpy(&v, row + size_t(x) * 4, 4);
                // For red 11, green 22, blue 33, 0x00112233 becomes 0xff332211, stored as bytes 11
                // 22 33 ff. The X byte is dropped and alpha is made opaque.
                v = 0xff000000u | ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu);
                std::memcpy(dst, &v, 4);
            }
        }
        return out;
    }
    const Channel r(v->red_mask), g(v->green_mask), b(v->blue_mask);
    for (int y = 0; y < xi->height; ++y)
        for (int x = 0; x < xi->width; ++x, dst += 4) {
            unsigned long p = XGetPixel(xi, x, y);
            dst[0] = r.of(p);
            dst[1] = g.of(p);
            dst[2] = b.of(p);
            dst[3] = 255;
        }
    return out;
}

// The picture over shared memory; none when MIT-SHM is missing or cannot be attached (a remote
// server, another IPC namespace), so the caller falls back to XGetImage.
std::optional<fw::Result<Image>> capture_shm(::Display* d, const DisplayArea& a) {
    if (!XShmQueryExtension(d)) return std::nullopt;
    int scr = DefaultScreen(d);
    Visual* v = DefaultVisual(d, scr);
    XShmSegmentInfo info{};
    XImage* xi = XShmCreateImage(d, v, DefaultDepth(d, scr), ZPixmap, nullptr, &info, a.width, a.height);
    if (!xi) return std::nullopt;
    info.shmid = shmget(IPC_PRIVATE, size_t(xi->bytes_per_line) * xi->height, IPC_CREAT | 0600);
    if (info.shmid < 0) { XDestroyImage(xi); return std::nullopt; }
    void* mem = shmat(info.shmid, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        XDestroyImage(xi);
        return std::nullopt;
    }
    info.shmaddr = xi->data = static_cast<char*>(mem);
    info.readOnly = False;
    bool attached = false;
    {
        x11::Trap trap(d);
        // The return value alone does not tell whether the server could map the segment: a refusal
        // comes back as an X error, so the trap is asked too.
        attached = XShmAttach(d, &info) && !trap.pop();
    }
    // Done after the attach attempt, whether or not it worked: once marked, the segment is freed
    // by the kernel even if this process dies before shmdt.
    shmctl(info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    // Stays empty when the server did not attach, which sends the caller to XGetImage. A failed
    // XShmGetImage fills it with an error instead, and is not retried.
    std::optional<fw::Result<Image>> result;
    if (attached) {
        x11::Trap trap(d);
        Bool got = XShmGetImage(d, RootWindow(d, scr), xi, a.x, a.y, AllPlanes);
        if (auto e = trap.pop()) result = fw::Error(*e);
        else if (!got) result = fw::Error("XShmGetImage failed");
        else result = to_rgba(xi, v);
        XShmDetach(d, &info);
        // Waits until the server has handled the detach, before the memory is unmapped here.
        XSync(d, False);
    }
    // The pixels live in the shared segment, which shmdt releases, so the image gives up its
    // pointer before it is destroyed.
    xi->data = nullptr;
    XDestroyImage(xi);
    shmdt(mem);
    return result;
}

fw::Result<Image> capture_plain(::Display* d, const DisplayArea& a) {
    int scr = DefaultScreen(d);
    // An area reaching outside the root window raises BadMatch, which Xlib's default handler would
    // answer by ending the process; the trap turns it into an error result.
    x11::Trap trap(d);
    XImage* xi = XGetImage(d, RootWindow(d, scr), a.x, a.y, a.width, a.height, AllPlanes, ZPixmap);
    auto e = trap.pop();
    if (e || !xi) {
        if (xi) XDestroyImage(xi);
        return fw::Error(e ? *e : "XGetImage failed");
    }
    Image img = to_rgba(xi, DefaultVisual(d, scr));
    XDestroyImage(xi);
    return img;
}

class X11Screen : public Screen {
public:
    explicit X11Screen(X11Options o) : options_(std::move(o)) {}

    fw::Result<std::vector<DisplayArea>> displays() override {
        auto c = connect(options_);
        if (!c) return std::vector<DisplayArea>{};  // no desktop to reach
        ::Display* d = c->get();
        Window root = DefaultRootWindow(d);
        int ev = 0, er = 0, major = 0, minor = 0;
        // XRRGetMonitors needs RandR 1.5. With 1.4, or without the extension, the whole screen is
        // reported as one area at 0, 0.
        bool monitors = XRRQueryExtension(d, &ev, &er) && XRRQueryVersion(d, &major, &minor) &&
                        (major > 1 || (major == 1 && minor >= 5));
        if (!monitors) {
            int scr = DefaultScreen(d);
            return std::vector<DisplayArea>{
                {0, 0, uint32_t(DisplayWidth(d, scr)), uint32_t(DisplayHeight(d, scr)), "screen"}};
        }
        x11::Trap trap(d);
        int n = 0;
        XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n);
        if (auto e = trap.pop()) {
            if (m) XRRFreeMonitors(m);
            return fw::Error(*e);
        }
        // Only a negative count marks failure; a null list with n at 0 gives an empty result.
        if (!m && n < 0) return fw::Error("the RandR monitor query failed");
        std::vector<DisplayArea> out;
        for (int i = 0; i < n; ++i)  // the server's order: a primary monitor comes first
            out.push_back({m[i].x, m[i].y, uint32_t(m[i].width), uint32_t(m[i].height), atom_name(d, m[i].name)});
        if (m) XRRFreeMonitors(m);
        return out;
    }

    fw::Result<Image> capture(const DisplayArea& area) override {
        auto c = connect(options_);
        // Unlike displays(), which answers an unreachable display with an empty list, a capture
        // reports it as an error.
        if (!c) return fw::Error(c.error());
        if (options_.use_shm)
            if (auto shm = capture_shm(c->get(), area)) return std::move(*shm);
        return capture_plain(c->get(), area);
    }

private:
    X11Options options_;
};

}  // namespace

std::shared_ptr<Screen> x11_screen(X11Options options) { return std::make_shared<X11Screen>(std::move(options)); }

}  // namespace corvanta::screen
