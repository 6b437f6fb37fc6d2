// The capture commands over a fake screen, and the PNG encoder and decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "commands/meeting.h"
#include "commands/screenshot.h"
#include "support/claimed_images.h"
#include "support/fake_screen.h"
#include "support/png_read.h"
#include "support/console_capture.h"
#include "support/test_app.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

using testing::Console;
using testing::TestApp;

std::shared_ptr<screen::FakeScreen> two_displays() {
    auto s = std::make_shared<screen::FakeScreen>();
    s->list = {{1280, 0, 64, 48, "right"}, {0, 0, 32, 24, "left"}};
    return s;
}

TEST(EncodePng, RoundTripsRgbaDepth8) {
    screen::Image img{3, 2, {}};
    for (uint8_t i = 0; i < 24; ++i) img.rgba.push_back(uint8_t(i * 10));
    auto png = screen::encode_png(img);
    ASSERT_TRUE(png) << png.error();
    const std::vector<uint8_t> signature{137, 80, 78, 71, 13, 10, 26, 10};
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8), signature);
    EXPECT_EQ(testing::png_depth_and_type(*png), std::make_pair(8, 6));
    auto back = testing::read_png(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->rgba, img.rgba);
}

TEST(EncodePng, RefusesWhatCannotBeAPicture) {
    EXPECT_FALSE(screen::encode_png({0, 0, {}}));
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
                if (channels <= 2) pixels.push_back(uint8_t((rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3));
                else pixels.insert(pixels.end(), &rgba[i], &rgba[i] + 3);
                if (channels == 2 || channels == 4) pixels.push_back(rgba[i + 3]);
            }
        }
        png_alloc_size_t size = 0;
        const void* map = colormap.empty() ? nullptr : colormap.data();
        ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, map));
        std::string file(size, '\0');
        ASSERT_TRUE(png_image_write_to_memory(&img, file.data(), &size, 0, pixels.data(), 0, map));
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
    EXPECT_FALSE(screen::decode_png(std::string(small->begin(), small->begin() + long(small->size() / 2))));
    auto refused = screen::decode_png(testing::png_claiming(20000, 20000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the picture is larger than 512 MiB");
    auto capped = screen::decode_png(testing::png_claiming(4097, 4096), uint64_t(1) << 24);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "the picture is larger than 64 MiB");
    EXPECT_EQ(screen::png_size(testing::png_claiming(673, 24929))->width, 673u);
    EXPECT_EQ(screen::png_size(testing::png_claiming(673, 24929))->height, 24929u);
    EXPECT_FALSE(screen::png_size("BM6\0\0\0 not a PNG"));
}

TEST(MeetingCapture, FirstListedDisplayAsBase64Png) {
    auto s = two_displays();
    fw::CommandTable t;
    commands::declare_meeting_with(t, {s});
    TestApp app(std::move(t));
    Console con;
    auto r = app.call("meeting_capture_screenshot");
    auto out = con.take();
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.text.front(), '"');
    std::string text = r.text.substr(1, r.text.size() - 2);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(out, "Screenshot captured, size: " + std::to_string(text.size()) + " bytes\n");
    EXPECT_EQ(s->last_captured.name, "right");  // the first listed, wherever it lies
    auto png = base64::decode(text);
    ASSERT_TRUE(png);
    auto img = testing::read_png(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    EXPECT_EQ(img->pixel(63, 47), s->colour);
}

TEST(MeetingCapture, FailuresCarryTheirStepAndPrintNothing) {
    struct Case {
        const char* name;
        std::function<void(screen::FakeScreen&)> arrange;
        const char* want;
    } cases[] = {
        {"list fails", [](auto& s) { s.list_error = "no RandR"; }, "Failed to get screens: no RandR"},
        {"no display", [](auto& s) { s.list.clear(); }, "No screen sources available"},
        {"capture fails", [](auto& s) { s.capture_error = "BadMatch"; }, "Failed to capture screen: BadMatch"},
        {"empty picture", [](auto& s) { s.list = {{0, 0, 0, 0, "x"}}; }, "Failed to encode PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = two_displays();
        c.arrange(*s);
        fw::CommandTable t;
        commands::declare_meeting_with(t, {s});
        TestApp app(std::move(t));
        Console con;
        auto r = app.call("meeting_capture_screenshot");
        EXPECT_EQ(con.take(), "");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
    }
}

fw::CommandTable screenshot_table(std::shared_ptr<screen::Screen> s) {
    fw::CommandTable t;
    commands::declare_screenshot_with(t, {.screen = std::move(s)});
    return t;
}

// The PNG bytes of a ScreenshotResult's JSON text, checked against its other fields.
void expect_result(const std::string& json, uint32_t w, uint32_t h, uint32_t colour) {
    auto j = fw::Json::parse(json);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"data", "format", "height", "timestamp", "width"}));
    EXPECT_EQ(json.rfind(R"({"data":[137,80,78,71,13,10,26,10,)", 0), 0u) << "data first, as bytes";
    EXPECT_NE(json.find(R"(],"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) + R"(,"timestamp":)"),
              std::string::npos);
    EXPECT_EQ(j["format"], "png");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LE(now.count() - j["timestamp"].get<int64_t>(), 1) << "seconds, not milliseconds";
    EXPECT_GE(now.count(), j["timestamp"].get<int64_t>());
    auto png = testing::read_png(j["data"].get<std::vector<uint8_t>>());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, w);
    EXPECT_EQ(png->height, h);
    EXPECT_EQ(png->pixel(0, 0), colour);
}

TEST(CaptureCommands, FirstListedDisplayWithItsLines) {
    auto s = two_displays();
    TestApp app(screenshot_table(s));
    {
        Console con;
        auto r = app.call("capture_screenshot");
        EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 64x48\n");
        ASSERT_TRUE(r.ok) << r.text;
        expect_result(r.text, 64, 48, s->colour);
    }
    for (const char* id : {"", "abc", "0x1e00007"}) {
        SCOPED_TRACE(id);
        Console con;
        auto r = app.call("capture_window", fw::dump(fw::Json{{"windowId", id}}));
        EXPECT_EQ(con.take(), std::string("[Screenshot] Window capture requested for: ") + id +
                                  "\n[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 64x48\n");
        ASSERT_TRUE(r.ok) << r.text;
        expect_result(r.text, 64, 48, s->colour);
    }
    EXPECT_EQ(s->last_captured.name, "right");
}

// Written out as text (where the bytes cannot cross as bytes), the answer is the record's encoding.
TEST(CaptureCommands, AnswerTextIsTheRecordsEncoding) {
    for (const auto& r : {commands::ScreenshotResult{{137, 80, 0, 9, 10, 99, 100, 255}, 2560, 1600, 1700000000, "png"},
                          commands::ScreenshotResult{{}, 0, 0, 0, "png"}})
        EXPECT_EQ(fw::with_byte_arrays(commands::to_json(r)), fw::dump(fw::encode(r)));
}

TEST(CaptureCommands, FailuresAndTheLinesBeforeThem) {
    const std::string first = "[Screenshot] Capturing screenshot\n";
    struct Case {
        const char* name;
        std::function<void(screen::FakeScreen&)> arrange;
        std::string want, lines;
    } cases[] = {
        {"list fails", [](auto& s) { s.list_error = "no RandR"; }, "Failed to get screens: no RandR", first},
        {"no display", [](auto& s) { s.list.clear(); }, "No screens available", first},
        {"capture fails", [](auto& s) { s.capture_error = "BadMatch"; }, "Failed to capture screenshot: BadMatch", first},
        {"empty picture", [](auto& s) { s.list = {{0, 0, 0, 0, "x"}}; }, "Failed to encode PNG: ",
         first + "[Screenshot] ✅ Captured: 0x0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = two_displays();
        c.arrange(*s);
        TestApp app(screenshot_table(s));
        Console con;
        auto r = app.call("capture_screenshot");
        EXPECT_EQ(con.take(), c.lines);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
    }
}

TEST(CaptureCommands, MissingWindowIdIsRefusedBeforeAnyLine) {
    TestApp app(screenshot_table(two_displays()));
    for (const char* args : {"{}", R"({"windowId":7})"}) {
        Console con;
        auto r = app.call("capture_window", args);
        EXPECT_EQ(con.take(), "");
        EXPECT_FALSE(r.ok);
    }
}

// Without a desktop the real screen lists nothing: the commands' own texts.
TEST(CaptureCommands, NoDisplayAtAll) {
    ::unsetenv("DISPLAY");
    auto x = screen::x11_screen();
    fw::CommandTable t;
    commands::declare_screenshot_with(t, {.screen = x});
    commands::declare_meeting_with(t, {x});
    TestApp app(std::move(t));
    Console con;
    auto shot = app.call("capture_screenshot");
    auto meeting = app.call("meeting_capture_screenshot");
    EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n");
    EXPECT_EQ(shot.text, "No screens available");
    EXPECT_EQ(meeting.text, "No screen sources available");
}

}  // namespace
}  // namespace corvanta
