// Capture plus PNG encoding of the first display (the session's 2560x1600 screen), beside
// libpng at its default level on the same picture.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <random>

#include "platform/screen/screen.h"

namespace screen = corvanta::screen;

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

screen::DisplayArea first_display() {
    auto list = screen::x11_screen()->displays();
    if (!list || list->empty()) return {};
    return list->front();
}

// A busy screen-like picture: flat panels, gradients and a noisy photo-like area.
screen::Image desktop_like(uint32_t w, uint32_t h) {
    screen::Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
            if (x < w / 3) { p[0] = 0x20; p[1] = 0x40; p[2] = 0x80; }
            else if (y < h / 2) { p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = uint8_t(x + y); }
            else { uint32_t r = rng(); p[0] = uint8_t(r); p[1] = uint8_t(r >> 8); p[2] = uint8_t(r >> 16); }
            p[3] = 255;
        }
    return img;
}

std::vector<uint8_t> libpng_default(const screen::Image& img) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = img.width;
    pi.height = img.height;
    pi.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&pi, nullptr, &size, 0, img.rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

void BM_CaptureAndEncode(benchmark::State& state) {
    if (!have_display()) { state.SkipWithError("no DISPLAY"); return; }
    auto s = screen::x11_screen({"", state.range(0) != 0});
    auto area = first_display();
    size_t bytes = 0;
    for (auto _ : state) {
        auto img = s->capture(area);
        if (!img) { state.SkipWithError(img.error().c_str()); return; }
        auto png = screen::encode_png(*img);
        bytes = png ? png->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = double(bytes);
    state.counters["pixels"] = double(area.width) * area.height;
}
BENCHMARK(BM_CaptureAndEncode)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMillisecond);

void BM_CaptureOnly(benchmark::State& state) {
    if (!have_display()) { state.SkipWithError("no DISPLAY"); return; }
    auto s = screen::x11_screen({"", state.range(0) != 0});
    auto area = first_display();
    for (auto _ : state) benchmark::DoNotOptimize(s->capture(area));
}
BENCHMARK(BM_CaptureOnly)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMillisecond);

// The same picture through both encoders: arg 0 the captured screen, arg 1 a busy synthetic one.
screen::Image picture(int which) {
    if (which == 0 && have_display()) {
        auto img = screen::x11_screen()->capture(first_display());
        if (img) return std::move(*img);
    }
    return desktop_like(2560, 1600);
}

void BM_EncodeOurs(benchmark::State& state) {
    auto img = picture(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto png = screen::encode_png(img);
        bytes = png ? png->size() : 0;
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeOurs)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMillisecond);

void BM_EncodeLibpngDefault(benchmark::State& state) {
    auto img = picture(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) bytes = libpng_default(img).size();
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeLibpngDefault)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
