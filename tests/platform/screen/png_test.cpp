// The PNG encoder and decoder.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/screen/screen.h"
#include "support/claimed_images.h"
#include "support/png_read.h"

namespace corvanta {
namespace {

TEST(EncodePng, RoundTripsRgbaDepth8) {
    screen::Image img{3, 2, {}};
    // 3 x 2 pixels of 4 bytes make 24 values. The largest is 23 * 10 = 230, so none wraps in a
    // byte and all differ.
    for (uint8_t i = 0; i < 24; ++i) img.rgba.push_back(uint8_t(i * 10));
    auto png = screen::encode_png(img);
    ASSERT_TRUE(png) << png.error();
    const std::vector<uint8_t> signature{137, 80, 78, 71, 13, 10, 26, 10};
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8), signature);
    // Depth 8 and colour type 6, which is RGB with alpha.
    EXPECT_EQ(testing::png_depth_and_type(*png), std::make_pair(8, 6));
    auto back = testing::read_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->rgba, img.rgba);
}

TEST(EncodePng, RefusesWhatCannotBeAPicture) {
    EXPECT_FALSE(screen::encode_png({0, 0, {}}));
    // A 2 x 2 picture needs 16 bytes; 15 is one short.
    auto wrong = screen::encode_png({2, 2, std::vector<uint8_t>(15)});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "image data does not match its size");
}

// Files of every colour type, written by libpng and read back by it as the reference.
TEST(DecodePng, ReadsEveryColourTypeAsTheReferenceReader) {
    // Six pixels with repeats, so the palette file can hold them.
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 200, 0, 100, 128, 10, 20, 30, 255,
                                       0, 0, 0, 0, 200, 0, 100, 128, 255, 255, 255, 255};
    const struct {
        const char* name;
        png_uint_32 format;
    } kinds[] = {
        {"grey", PNG_FORMAT_GRAY},
        {"grey and alpha", PNG_FORMAT_GA},
        {"RGB", PNG_FORMAT_RGB},
        {"RGBA", PNG_FORMAT_RGBA},
        {"palette with transparency", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = 3;
        img.height = 2;
        img.format = k.format;
        std::vector<uint8_t> pixels, colormap;
        // The palette case stores an index for each pixel. Each colour is looked up among those
        // already in the colormap and appended if new, so the six pixels become 0, 1, 0, 2, 1, 3
        // with four entries.
        if (k.format & PNG_FORMAT_FLAG_COLORMAP) {
            // Indexes into the colours in order of first use.
            for (size_t i = 0; i < rgba.size(); i += 4) {
                size_t c = 0;
                while (c * 4 < colormap.size() && !std::equal(&rgba[i], &rgba[i] + 4, &colormap[c * 4])) ++c;
                if (c * 4 == colormap.size()) colormap.insert(colormap.end(), &rgba[i], &rgba[i] + 4);
                pixels.push_back(uint8_t(c));
            }
            img.colormap_entries = png_uint_32(colormap.size() / 4);
        } else {
            const size_t channels = PNG_IMAGE_PIXEL_CHANNELS(k.format);
            for (size_t i = 0; i < rgba.size(); i += 4) {
                // One or two channels mean grey, taken as the mean of the three colours: 10, 20,
                // 30 gives 20 and 200, 0, 100 gives 100. Three or four channels copy the colours
                // as they are.
                if (channels <= 2) pixels.push_back(uint8_t((rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3));
                else pixels.insert(pixels.end(), &rgba[i], &rgba[i] + 3);
                // Two and four are the channel counts that carry alpha.
                if (channels == 2 || channels == 4) pixels.push_back(rgba[i + 3]);
            }
        }
        // The first write has no buffer and only stores the needed size; the second fills a string
        // of that size.
        png_alloc_size_t size = 0;
        const void* map = colormap.empty() ? nullptr : colormap.data();
        ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, map));
        std::string file(size, '\0');
        ASSERT_TRUE(png_image_write_to_memory(&img, file.data(), &size, 0, pixels.data(), 0, map));
        // The expected pixels come from libpng's reading of the file and not from the array above,
        // since a grey file has lost the colours and an RGB file the alpha.
        auto want = testing::read_png(file);
        ASSERT_TRUE(want);
        auto got = screen::decode_png(file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->width, 3u);
        EXPECT_EQ(got->height, 2u);
        EXPECT_EQ(got->rgba, want->rgba);
    }
}

TEST(DecodePng, RefusesWhatIsNoPictureAndAGiantBeforeItsMemory) {
    EXPECT_FALSE(screen::decode_png(""));
    EXPECT_FALSE(screen::decode_png("BM6\0\0\0 not a PNG"));
    auto small = screen::encode_png({1, 1, {1, 2, 3, 4}});
    ASSERT_TRUE(small);
    // The first half of a valid file has a good signature but is cut short, so the decoder has to
    // notice the missing rest.
    EXPECT_FALSE(screen::decode_png(std::string(small->begin(), small->begin() + long(small->size() / 2))));
    // The last two claims' pixel counts wrap to 0 and 65536 in 32 bits.
    for (auto [w, h] : {std::pair{20000u, 20000u}, {65536u, 65536u}, {65537u, 65536u}}) {
        // 20000 x 20000 pixels at 4 bytes are 1.6 billion bytes, over the limit without any wrap.
        // For the wrapped counts, a 32-bit check would see 0 bytes or 256 KiB and let them
        // through, so the product must be taken in 64 bits.
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        auto refused = screen::decode_png(testing::png_claiming(w, h));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the picture is larger than 512 MiB");
    }
    // The limit is passed in pixels and reported in bytes: 2^24 pixels of 4 bytes are 64 MiB. 4097
    // x 4096 is 4096 pixels over it.
    auto capped = screen::decode_png(testing::png_claiming(4097, 4096), uint64_t(1) << 24);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "the picture is larger than 64 MiB");
    // 673 x 24929 is 2^24 + 1 pixels, just above the limit used before. png_size takes no limit
    // and still has to report both sides, so a caller can judge the size itself.
    EXPECT_EQ(screen::png_size(testing::png_claiming(673, 24929))->width, 673u);
    EXPECT_EQ(screen::png_size(testing::png_claiming(673, 24929))->height, 24929u);
    EXPECT_FALSE(screen::png_size("BM6\0\0\0 not a PNG"));
}
}  // namespace
}  // namespace corvanta
