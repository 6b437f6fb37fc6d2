// The command runtime under a storm of queued calls: time to answer all, and the threads used.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/runtime.h"

namespace fw = corvanta::fw;

// 10,000 calls at once, each holding its worker briefly, beside 16 calls blocked throughout.
static void BM_RuntimeStorm(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    unsigned peak = 0;
    for (auto _ : state) {
        fw::Runtime rt;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        for (int i = 0; i < 16; ++i)
            rt.spawn([&] {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return release; });
            });
        std::atomic<int> done{0};
        for (int i = 0; i < calls; ++i)
            rt.spawn([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++done;
            });
        peak = std::max(peak, rt.threads());
        while (done.load() < calls) std::this_thread::sleep_for(std::chrono::microseconds(200));
        peak = std::max(peak, rt.threads());
        {
            std::lock_guard<std::mutex> l(m);
            release = true;
        }
        cv.notify_all();
    }
    state.counters["threads"] = peak;
    state.counters["cap"] = 4 + fw::Runtime::kMaxExtra;
}
BENCHMARK(BM_RuntimeStorm)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
