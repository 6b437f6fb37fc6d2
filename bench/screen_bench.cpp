// Capture plus PNG encoding of the first display (the session's 2560x1600 screen), beside
// libpng at its default level and ImageMagick on the same picture. "The screen" is the session's
// desktop with the program's window on it, as a user would capture it.
//   BM_BesideImageMagick/busy:0|1: our encoder and `convert` of the same picture (a PPM file:
//     ImageMagick writes an opaque picture as RGB, as `import` does) in turns; size and time
//     ratios, ours / ImageMagick's (its time includes starting it and reading the file).
//   BM_ImportRoot: `import -window root`, ImageMagick's capture and encoding of the screen.
//   BM_CommandBesideCaptureAndEncode: the capture_screenshot command (listing the displays,
//     capture, encoding and its JSON answer) and capture + encoding alone, in turns; ratio =
//     command / capture + encoding. The page's round trip of the answer is to stay within 1.3x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "beside.h"
#include "commands/screenshot.h"
#include "platform/screen/screen.h"
#include "process_tree.h"
#include "support/test_app.h"

namespace screen = corvanta::screen;
namespace fs = std::filesystem;

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The program's window on the screen from the first call to the end of the run.
void show_program() {
#ifdef CORVANTA_BIN
    static corvanta::bench::Program program({CORVANTA_BIN});
    static const bool settled = program.ok() && program.settle().count() >= 0;
    (void)settled;
#endif
}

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
    show_program();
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

using Clock = std::chrono::steady_clock;

// The command's lines go to /dev/null while it runs.
corvanta::testing::CallResult quiet_call(corvanta::testing::TestApp& app, const char* command) {
    std::fflush(stdout);
    int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    auto r = app.call(command);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
    return r;
}

void BM_CommandBesideCaptureAndEncode(benchmark::State& state) {
    if (!have_display()) { state.SkipWithError("no DISPLAY"); return; }
    show_program();
    corvanta::fw::CommandTable table;
    corvanta::commands::declare_screenshot(table);
    corvanta::testing::TestApp app(std::move(table));
    auto s = screen::x11_screen();
    auto area = first_display();
    (void)quiet_call(app, "capture_screenshot");
    double command_s = 0, core_s = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = quiet_call(app, "capture_screenshot");
        command_s += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.ok) { state.SkipWithError(r.text.c_str()); return; }
        bytes = r.text.size();
        t0 = Clock::now();
        auto img = s->capture(area);
        if (!img) { state.SkipWithError(img.error().c_str()); return; }
        benchmark::DoNotOptimize(screen::encode_png(*img));
        core_s += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    corvanta::bench::report_beside(state, "command", command_s, "capture_encode", core_s);
    state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_CommandBesideCaptureAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_CaptureOnly(benchmark::State& state) {
    if (!have_display()) { state.SkipWithError("no DISPLAY"); return; }
    auto s = screen::x11_screen({"", state.range(0) != 0});
    auto area = first_display();
    for (auto _ : state) benchmark::DoNotOptimize(s->capture(area));
}
BENCHMARK(BM_CaptureOnly)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMillisecond);

// The same picture through every encoder: arg 0 the screen, arg 1 a busy synthetic one.
screen::Image picture(int which) {
    if (which == 0 && have_display()) {
        show_program();
        auto img = screen::x11_screen()->capture(first_display());
        if (img) return std::move(*img);
    }
    return desktop_like(2560, 1600);
}

// Runs a command line to its end; its wall time in seconds, or -1 when it failed.
double run_timed(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

bool write_ppm(const screen::Image& img, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", img.width, img.height);
    std::vector<uint8_t> rgb(size_t(img.width) * img.height * 3);
    for (size_t i = 0, j = 0; i < img.rgba.size(); i += 4, j += 3) std::copy_n(&img.rgba[i], 3, &rgb[j]);
    bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/screen_bench_" + std::to_string(getpid()) + "_" + name;
}

void BM_BesideImageMagick(benchmark::State& state) {
    auto img = picture(int(state.range(0)));
    const std::string in = temp_path("in.ppm"), out = temp_path("out.png");
    if (!write_ppm(img, in)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    double ours_s = 0, magick_s = 0;
    size_t ours_bytes = 0, magick_bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto png = screen::encode_png(img);
        ours_s += std::chrono::duration<double>(Clock::now() - t0).count();
        ours_bytes = png ? png->size() : 0;
        double m = run_timed({"convert", in, out});
        if (m < 0) {
            state.SkipWithError("convert failed (is ImageMagick installed?)");
            break;
        }
        magick_s += m;
        std::error_code ec;
        magick_bytes = fs::file_size(out, ec);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    double n = double(state.iterations());
    state.counters["ours_ms"] = ours_s / n * 1e3;
    state.counters["magick_ms"] = magick_s / n * 1e3;
    state.counters["time_ratio"] = magick_s > 0 ? ours_s / magick_s : 0.0;
    state.counters["ours_bytes"] = double(ours_bytes);
    state.counters["magick_bytes"] = double(magick_bytes);
    state.counters["size_ratio"] = magick_bytes ? double(ours_bytes) / double(magick_bytes) : 0.0;
}
BENCHMARK(BM_BesideImageMagick)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportRoot(benchmark::State& state) {
    if (!have_display()) { state.SkipWithError("no DISPLAY"); return; }
    show_program();
    const std::string out = temp_path("import.png");
    for (auto _ : state) {
        double secs = run_timed({"import", "-window", "root", out});
        if (secs < 0) { state.SkipWithError("import failed"); break; }
        state.SetIterationTime(secs);
    }
    std::error_code ec;
    state.counters["png_bytes"] = double(fs::file_size(out, ec));
    std::remove(out.c_str());
}
BENCHMARK(BM_ImportRoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
