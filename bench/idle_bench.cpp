// Idle cost, memory after start and tone start, on the desktop session (display and sound
// server). The program and a bare WebKitGTK window (the yardstick) run in alternating rounds
// in the same run; counters give medians and our / bare ratios.
//   BM_IdleCpu: CPU of the process tree and of the sound server over an idle window once the
//     start is over, from the scheduler's nanosecond sums. --idle_seconds=N sets the window
//     (default 30), --rounds=N the rounds (5). `ratio` is the median of the rounds' own ratios;
//     ratio_min and ratio_max show how far they spread. --compare=PATH measures another build
//     of the program in the same rounds, as cmp_*. --settle_seconds=N (default 10) is the least
//     time from a start to its window; a later window leaves out the start's own aftermath
//     (memory given back, the first collections). --threads prints each window's threads (the
//     tree's and the sound server's, grouped by process and thread name) with their CPU and
//     wake-ups a minute, to stderr.
//   BM_MemoryAfterStart: RSS and PSS of the process tree once the start is over.
//   BM_ToneStart/resting:0|1: play_beep to the first non-silent block on the default sink's
//     monitor, with the keep-alive stream playing silence or resting after a quiet spell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "commands/audio_feedback.h"
#include "process_tree.h"
#include "support/test_app.h"

namespace {

namespace pt = corvanta::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int g_idle_seconds = 30;
int g_rounds = 5;
// Both programs get this long (--settle_seconds=N) before a window opens: the start is over
// (page drawn, the output stream at rest) however slowly a loaded machine runs it.
int g_settle_seconds = 10;
bool g_threads = false;

// The bare window last; --compare=PATH adds another build of the program as "cmp_" (a
// before-and-after in one run).
std::vector<std::pair<std::string, std::string>> kPrograms = {{"", CORVANTA_BIN}, {"bare_", CORVANTA_BARE_WEBVIEW}};

// Starts the program and the bare window in turns, g_rounds each (ours first in even rounds, the
// bare one first in odd ones, so a load that rises or falls weighs on both alike), and hands each
// to `measure` once its start is over; the seconds measured, or -1 (the state skipped) when one
// cannot run.
template <class F>
double alternate(benchmark::State& state, F measure) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display");
        return -1;
    }
    double secs = 0;
    for (int r = 0; r < g_rounds; ++r)
        for (size_t i = 0; i < kPrograms.size(); ++i) {
            const auto& [name, binary] = kPrograms[r % 2 ? kPrograms.size() - 1 - i : i];
            pt::Program p({binary});
            if (!p.ok()) {
                state.SkipWithError(("could not start " + binary).c_str());
                return -1;
            }
            auto least = std::chrono::seconds(g_settle_seconds);
            secs += measure(name, p.settle(0.05, least, least + 40s), p.pid());
        }
    return secs;
}

// Ours over bare within each round (the two ran next to each other, under the same load).
std::vector<double> round_ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) out.push_back(a[i] / b[i]);
    return out;
}

// The window's threads grouped by process and thread name (a pool's threads share one), busiest
// first, per minute of the window.
void print_threads(const std::string& who, int round, const pt::CpuMeter& m, double wall) {
    std::map<std::pair<std::string, std::string>, pt::ThreadStat> by_name;
    for (const auto& [tid, st] : m.since_start()) {
        auto& g = by_name[{st.process, st.thread}];
        g.ns += st.ns;
        g.runs += st.runs;
    }
    std::vector<std::pair<std::pair<std::string, std::string>, pt::ThreadStat>> rows(by_name.begin(), by_name.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
    const double per_min = 60.0 / wall;
    for (const auto& [name, st] : rows) {
        if (st.ns == 0 && st.runs == 0) continue;
        std::fprintf(stderr, "round %d %-8s %-16s %-16s %8.2f ms/min %7.1f wake-ups/min\n", round, who.c_str(),
                     name.first.c_str(), name.second.c_str(), double(st.ns) * 1e-6 * per_min, double(st.runs) * per_min);
    }
}

void BM_IdleCpu(benchmark::State& state) {
    pid_t server = pt::sound_server();
    std::map<std::string, std::vector<double>> tree_pct, server_pct, total_pct;
    for (auto _ : state) {
        double secs = alternate(state, [&](const std::string& name, auto, pid_t pid) {
            pt::CpuMeter tree({pid}), srv(server ? std::vector<pid_t>{server} : std::vector<pid_t>{});
            double wall = pt::measure_for(std::chrono::seconds(g_idle_seconds), {&tree, &srv});
            double t = 100.0 * double(tree.used_ns()) * 1e-9 / wall;
            double s = 100.0 * double(srv.used_ns()) * 1e-9 / wall;
            if (g_threads) {
                const std::string who = name.empty() ? "ours" : name.substr(0, name.size() - 1);
                const int round = int(tree_pct[name].size());
                print_threads(who, round, tree, wall);
                print_threads(who + "/srv", round, srv, wall);
            }
            tree_pct[name].push_back(t);
            server_pct[name].push_back(s);
            total_pct[name].push_back(t + s);
            return wall;
        });
        if (secs < 0) return;
        state.SetIterationTime(secs);
    }
    for (const auto& [name, _] : kPrograms) {
        state.counters[name + "tree_pct"] = pt::median(tree_pct[name]);
        state.counters[name + "server_pct"] = pt::median(server_pct[name]);
        state.counters[name + "total_pct"] = pt::median(total_pct[name]);
    }
    for (const auto& [name, _] : kPrograms) {
        if (name == "bare_") continue;
        auto r = round_ratios(total_pct[name], total_pct["bare_"]);
        state.counters[name + "ratio"] = pt::median(r);
        state.counters[name + "ratio_min"] = r.empty() ? 0 : *std::min_element(r.begin(), r.end());
        state.counters[name + "ratio_max"] = r.empty() ? 0 : *std::max_element(r.begin(), r.end());
    }
}

void BM_MemoryAfterStart(benchmark::State& state) {
    std::map<std::string, std::vector<double>> rss, pss;
    for (auto _ : state) {
        double secs = alternate(state, [&](const std::string& name, std::chrono::duration<double> took, pid_t pid) {
            auto m = pt::tree_memory(pid);
            rss[name].push_back(m.rss_mib);
            pss[name].push_back(m.pss_mib);
            return took.count();
        });
        if (secs < 0) return;
        state.SetIterationTime(secs);
    }
    for (const auto& [name, _] : kPrograms) {
        state.counters[name + "rss_mib"] = pt::median(rss[name]);
        state.counters[name + "pss_mib"] = pt::median(pss[name]);
    }
    for (const auto& [name, _] : kPrograms) {
        if (name == "bare_") continue;
        state.counters[name + "rss_ratio"] = pt::median(round_ratios(rss[name], rss["bare_"]));
        state.counters[name + "pss_ratio"] = pt::median(round_ratios(pss[name], pss["bare_"]));
    }
}

// Watches the monitor for the first block above the noise floor after `armed` was set.
struct Monitor {
    std::atomic<bool> armed{false};
    std::atomic<long long> heard_ns{0};
    std::atomic<size_t> blocks{0};
    std::unique_ptr<corvanta::audio::Stream> stream;
};

void BM_ToneStart(benchmark::State& state) {
    namespace cmd = corvanta::commands;
    auto host = corvanta::audio::default_host();
    auto speaker = host->default_output_device();
    if (!speaker) {
        state.SkipWithError("no sound server");
        return;
    }
    corvanta::fw::CommandTable table;
    cmd::declare_audio_feedback(table);
    // Resting: a quiet spell well inside the pause between tones, so every tone wakes the stream.
    const bool resting = state.range(0) != 0;
    const auto quiet = resting ? 200ms : cmd::AudioFeedbackService::kQuietSpell;
    const auto pause = resting ? 1500ms : 400ms;
    corvanta::testing::TestAppOptions opts;
    opts.setup = [host, quiet](corvanta::fw::App& a) { cmd::setup_audio_feedback(a, host, quiet); };
    corvanta::testing::TestApp app(std::move(table), opts);

    auto mon = std::make_shared<Monitor>();
    auto cfg = speaker->default_output_config();
    auto s = speaker->build_input_stream(
        *cfg,
        [mon](const float* x, size_t n) {
            mon->blocks++;
            if (!mon->armed) return;
            float peak = 0;
            for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
            if (peak > 1e-3f && mon->heard_ns == 0)
                mon->heard_ns = Clock::now().time_since_epoch().count();
        },
        nullptr);
    if (!s || !(*s)->play()) {
        state.SkipWithError("cannot capture the monitor");
        return;
    }
    mon->stream = std::move(s.value());
    // A monitor delivers nothing for a moment after its first client connects.
    for (int i = 0; i < 300 && mon->blocks < 20; ++i) std::this_thread::sleep_for(10ms);

    double worst = 0;
    std::vector<double> took;
    for (auto _ : state) {
        std::this_thread::sleep_for(pause);  // the last tone has ended
        mon->heard_ns = 0;
        mon->armed = true;
        auto t0 = Clock::now();
        auto r = app.call("play_beep", R"({"beepType":"press"})");
        if (!r.ok) {
            state.SkipWithError(r.text.c_str());
            break;
        }
        while (mon->heard_ns == 0 && Clock::now() - t0 < 2s) std::this_thread::sleep_for(200us);
        mon->armed = false;
        if (mon->heard_ns == 0) {
            state.SkipWithError("the tone never reached the monitor");
            break;
        }
        double secs = double(mon->heard_ns - t0.time_since_epoch().count()) * 1e-9;
        worst = std::max(worst, secs);
        took.push_back(secs);
        state.SetIterationTime(secs);
    }
    mon->stream.reset();
    state.counters["median_ms"] = pt::median(took) * 1000.0;
    state.counters["worst_ms"] = worst * 1000.0;
}

}  // namespace

BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryAfterStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ToneStart)->Arg(0)->Arg(1)->ArgName("resting")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) g_idle_seconds = std::max(1, std::atoi(argv[i] + 15));
        else if (std::strncmp(argv[i], "--settle_seconds=", 17) == 0) g_settle_seconds = std::max(0, std::atoi(argv[i] + 17));
        else if (std::strcmp(argv[i], "--threads") == 0) g_threads = true;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--compare=", 10) == 0) kPrograms.insert(kPrograms.begin() + 1, {"cmp_", argv[i] + 10});
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
