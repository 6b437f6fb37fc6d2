// clipboard_read of a 1920 x 1080 image through the commands: 8,294,400 integers of JSON in the
// answer. Target: under 150 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "commands/clipboard.h"
#include "support/test_app.h"

namespace {

namespace commands = corvanta::commands;

// The commands' progress lines go nowhere while measured.
class QuietStdout {
public:
    // Flushes first, so text already buffered still reaches the real stdout and not /dev/null.
    QuietStdout() : saved_(::dup(1)) {
        std::fflush(stdout);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    // Flushes while descriptor 1 still points at /dev/null, so the commands' leftover text is
    // dropped before the saved descriptor returns.
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

void BM_ClipboardReadFullHdImage(benchmark::State& state) {
    corvanta::testing::TestAppOptions o;
    o.setup = [](corvanta::fw::App& a) { a.manage(std::make_shared<commands::ClipboardState>(), "ClipboardState"); };
    corvanta::testing::TestApp app(corvanta::testing::table_of(commands::declare_clipboard), o);
    corvanta::fw::ClipboardAccess::Image image{1920, 1080, std::vector<uint8_t>(1920 * 1080 * 4)};
    // 131 is odd, so the bytes run through all 256 values (0, 131, 6, 137, ...) and the JSON mixes
    // numbers of one, two and three digits.
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>(i * 131);
    app.platform().fake_clipboard.image = std::move(image);
    // Lives until the function returns, which is before the library prints this benchmark's
    // results.
    QuietStdout quiet;
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = app.call("clipboard_read");
        if (!r.ok) {
            state.SkipWithError(r.text.c_str());
            break;
        }
        // The size of one answer, overwritten each time and not summed, so answer_MB does not grow
        // with the iterations.
        bytes = r.text.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ClipboardReadFullHdImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
