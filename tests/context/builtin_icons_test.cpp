// The built-in icons: the same pixels on every build, and the files drawn beside them.
#include <gtest/gtest.h>
#include <spng.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "context/builtin_icons.h"
#include "support/icon_pixels.h"

using namespace corvanta;
using corvanta::testing::pixel;
using corvanta::testing::Rgba;

namespace {

// Reads the whole file and decodes it to RGBA8 rows. A missing or broken file gives an empty
// vector. The sizes come from a zeroed header, so a file whose header does not read reports 0 by 0
// and the caller's size checks fail.
std::vector<uint8_t> decode_png(const std::string& file, uint32_t& w, uint32_t& h) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    spng_ctx* ctx = spng_ctx_new(0);
    // libspng keeps a pointer to this buffer instead of copying it, so `bytes` has to live until
    // the context is freed.
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    std::vector<uint8_t> out;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        // A decode that stops halfway leaves some rows written; clearing them keeps a partial
        // picture from being compared.
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    w = ihdr.width;
    h = ihdr.height;
    return out;
}

}  // namespace

TEST(BuiltinIcons, ContextViewsTheSamePixelsOnEveryBuild) {
    auto a = context::build_app_context({});
    auto b = context::build_app_context({});
    // Asserted, not expected, because both optionals are dereferenced below.
    ASSERT_TRUE(a.defaultWindowIcon && a.trayIconImage);
    EXPECT_FALSE(a.appIcon.has_value());
    // The members are references into `a` and `b`, so both contexts have to outlive the loop.
    struct Case { const std::optional<fw::RgbaIcon>& first; const std::optional<fw::RgbaIcon>& second; uint32_t side; };
    for (const Case& c : {Case{a.defaultWindowIcon, b.defaultWindowIcon, 256}, Case{a.trayIconImage, b.trayIconImage, 1024}}) {
        EXPECT_EQ(c.first->width(), c.side);
        EXPECT_EQ(c.first->height(), c.side);
        // Four bytes a pixel: 256 * 256 * 4 = 262144 for the window icon, 1024 * 1024 * 4 =
        // 4194304 for the tray.
        EXPECT_EQ(c.first->rgba().size(), size_t{c.side} * c.side * 4);
        // Addresses are compared, not contents: two separate builds can agree here only when both
        // point at the same storage.
        EXPECT_EQ(c.first->rgba().data(), c.second->rgba().data()) << "a view of the program image, never a copy";
        EXPECT_TRUE(fw::check_icon(*c.first));
    }
    auto fc = context::to_framework_context(a);
    // The conversion has to pass the view on too; a copy with equal pixels would fail here.
    EXPECT_EQ(fc.default_window_icon->rgba().data(), a.defaultWindowIcon->rgba().data());
    EXPECT_EQ(fc.tray_icon_image->rgba().data(), a.trayIconImage->rgba().data());
}

TEST(BuiltinIcons, PixelSamples) {
    auto window = context::builtin_window_icon();
    auto tray = context::builtin_tray_icon();
    const Rgba rim{0x8C, 0xDE, 0xF4, 255};
    struct Case { const fw::RgbaIcon* icon; uint32_t x, y; Rgba want; const char* what; };
    // The tray icon is 1024 pixels wide and the window icon 256, so 1023 and 255 are their last
    // columns and rows.
    const Case cases[] = {
        {&tray, 0, 0, {0, 0, 0, 0}, "tray corner"},
        {&tray, 1023, 0, {0, 0, 0, 0}, "tray corner"},
        {&tray, 0, 1023, {0, 0, 0, 0}, "tray corner"},
        {&tray, 1023, 1023, {0, 0, 0, 0}, "tray corner"},
        {&tray, 512, 40, {0xE8, 0xF4, 0xFF, 255}, "tray outer disc"},
        {&tray, 512, 300, {0xA8, 0xD8, 0xFF, 255}, "tray light-blue disc"},
        {&tray, 512, 391, {0xEB, 0xF3, 0xFB, 255}, "tray band"},
        {&tray, 512, 420, {0x3B, 0x83, 0xDC, 255}, "tray centre disc"},
        {&tray, 512, 512, {0x3B, 0x83, 0xDC, 255}, "between the two letters"},
        {&tray, 459, 512, {0xFF, 0xFF, 0xFF, 255}, "the first letter's stroke"},
        {&window, 0, 0, {0, 0, 0, 0}, "window corner"},
        {&window, 255, 0, {0, 0, 0, 0}, "window corner"},
        {&window, 128, 18, rim, "window rim, top"},
        {&window, 18, 128, rim, "window rim, left"},
        {&window, 128, 128, rim, "window nucleus"},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel(*c.icon, c.x, c.y), c.want) << c.what << " at " << c.x << "," << c.y;

    // The disc: dark grey, lighter towards the top, with a grain.
    Rgba top = pixel(window, 128, 30), bottom = pixel(window, 128, 226);
    // Rows 30 and 226 lie 98 rows above and below row 128. Equal channels make the colour a grey,
    // and the range 0x44 to 0x64 leaves room for the grain.
    for (Rgba p : {top, bottom}) {
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        EXPECT_GE(p.r, 0x44);
        EXPECT_LE(p.r, 0x64);
    }
    EXPECT_GT(top.r, bottom.r);
    // A faint shadow below the badge, nothing above it.
    EXPECT_GT(pixel(window, 128, 247).a, 0);
    // Row 247 has to be faint but present: an alpha from 1 to 79 out of 255.
    EXPECT_LT(pixel(window, 128, 247).a, 80);
    EXPECT_EQ(pixel(window, 128, 8).a, 0);
}

TEST(BuiltinIcons, FilesMatchTheEmbeddedPixels) {
    struct Case { std::string file; fw::RgbaIcon icon; };
    const std::string dir = CORVANTA_ICONS;
    const Case cases[] = {
        {dir + "/hicolor/256x256/apps/com.corvanta.assistant.png", context::builtin_window_icon()},
        {dir + "/icon.png", context::builtin_tray_icon()},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        auto px = decode_png(c.file, w, h);
        EXPECT_EQ(w, c.icon.width()) << c.file;
        EXPECT_EQ(h, c.icon.height()) << c.file;
        // The four-iterator form compares lengths as well, so an empty decode fails instead of
        // matching trivially.
        EXPECT_TRUE(std::equal(px.begin(), px.end(), c.icon.rgba().begin(), c.icon.rgba().end()))
            << c.file << " differs from the built-in pixels";
    }
    // The icon group's six images, 256 first, with their sizes.
    std::ifstream ico(dir + "/icon.ico", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(ico)), std::istreambuf_iterator<char>());
    // An ICO file starts with a 6-byte header and one 16-byte entry per image, 102 bytes for six;
    // the directory reads below index without a check of their own.
    ASSERT_GE(bytes.size(), 6u + 6 * 16);
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    // Little-endian. The top byte is widened before its shift, since a plain uint8_t promotes to
    // int and a value from 0x80 up would not fit after 24 places.
    auto u32 = [&](size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | uint32_t{u8(at + 3)} << 24; };
    EXPECT_EQ(u8(4), 6);
    // A side of 0 stands for 256, which does not fit in a byte. Each size is a 40-byte header, the
    // 32-bit pixels and a one-bit mask with rows padded to 4 bytes: for 16 that is 40 + 1024 + 64
    // = 1128.
    const uint32_t sides[] = {0, 128, 64, 48, 32, 16}, sizes[] = {270376, 67624, 16936, 9640, 4264, 1128};
    // Within an entry, byte 0 is the width, bytes 8 to 11 the image's size and bytes 12 to 15 its
    // offset in the file.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(u8(6 + 16 * i), sides[i]) << i;
        EXPECT_EQ(u32(6 + 16 * i + 8), sizes[i]) << i;
    }
    // The 256 bitmap is the window icon, bottom row first, as BGRA.
    size_t first = u32(6 + 12) + 40;
    auto window = context::builtin_window_icon();
    Rgba centre = pixel(window, 100, 200);
    // Row 200 from the top is row 55 from the bottom, so the pixel lies (55 * 256 + 100) * 4 =
    // 56720 bytes into the bitmap.
    size_t at = first + ((255 - 200) * 256 + 100) * 4;
    EXPECT_EQ((Rgba{u8(at + 2), u8(at + 1), u8(at), u8(at + 3)}), centre);
}

