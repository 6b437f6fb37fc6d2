// A 10 MiB screen-recording chunk from the bridge's JSON text to the written file: the JSON
// throughput of the whole call, and how long the thread that received the message was held
// (the copy of the text that the GTK layer makes, and the hand-off). Target: under 1 s a chunk.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "commands/screen_recording.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

// CPU time of the whole process (all threads), so a busy machine does not inflate the figure.
double process_cpu_s() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::string chunk_json(size_t bytes) {
    std::mt19937 rng(7);
    std::string s = R"({"sourceId":"screen0","sourceName":"Entire Screen","data":[)";
    s.reserve(bytes * 4 + 128);
    for (size_t i = 0; i < bytes; ++i) {
        if (i) s += ',';
        s += std::to_string(rng() & 0xff);
    }
    s += R"(],"isManualStop":false})";
    return s;
}

void BM_SaveRecordingChunk(benchmark::State& state) {
    testing::TempDir home;
    fw::CommandTable t;
    commands::declare_screen_recording(t);
    testing::TestAppOptions o;
    auto h = home.path;
    o.env = testing::env_of({{"HOME", h.string()}});
    testing::TestApp app(std::move(t), std::move(o));
    const std::string text = chunk_json(static_cast<size_t>(state.range(0)) << 20);
    double held_s = 0, cpu_s = 0;
    for (auto _ : state) {
        const double cpu0 = process_cpu_s();
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        const char* page = text.c_str();  // what WebKit hands the GTK layer
        auto t0 = Clock::now();
        fw::Message msg;
        msg.window = "main";
        msg.url = "app://localhost/";
        msg.key = app.app().invoke_key();
        msg.command = "save_recording_chunk";
        msg.args_json = std::string(page);
        msg.reply = [&](bool r, std::string) {
            std::lock_guard<std::mutex> l(m);
            ok = r;
            done = true;
            cv.notify_all();
        };
        app.app().handle_message(std::move(msg));
        held_s += std::chrono::duration<double>(Clock::now() - t0).count();
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
        cpu_s += process_cpu_s() - cpu0;
        if (!ok) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["json_MB"] = double(text.size()) / 1e6;
    state.counters["receiving_thread_ms"] = benchmark::Counter(held_s * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["process_cpu_ms"] = benchmark::Counter(cpu_s * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SaveRecordingChunk)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
