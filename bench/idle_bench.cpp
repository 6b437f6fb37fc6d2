// Idle cost and tone start, on the desktop session (display and sound server).
//   BM_IdleCpu/program, BM_IdleCpu/bare: CPU of a process tree and of the sound server while
//     the program's window (or a bare WebKitGTK window, the yardstick) sits idle.
//     --idle_seconds=N sets the measuring window (default 30).
//   BM_ToneStart: play_beep to the first non-silent block on the default sink's monitor.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/audio_feedback.h"
#include "support/test_app.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int g_idle_seconds = 30;
constexpr auto kSettle = 4s;

// utime + stime of one process, in clock ticks; -1 when it is gone.
long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14) ut = std::stoll(f);
        if (i == 15) st = std::stoll(f);
    }
    return ut + st;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> all{root};
    std::vector<std::pair<pid_t, pid_t>> procs;
    for (const auto& e : fs::directory_iterator("/proc")) {
        pid_t p = std::atoi(e.path().filename().c_str());
        if (p > 0) procs.emplace_back(p, parent_of(p));
    }
    for (size_t i = 0; i < all.size(); ++i)
        for (auto& [p, pp] : procs)
            if (pp == all[i]) all.push_back(p);
    return all;
}

long long tree_ticks(pid_t root) {
    long long sum = 0;
    for (pid_t p : tree(root)) sum += std::max(0LL, cpu_ticks(p));
    return sum;
}

// The sound server is the process holding the listening socket named by PULSE_SERVER.
pid_t sound_server() {
    const char* env = std::getenv("PULSE_SERVER");
    if (!env || std::strncmp(env, "unix:", 5) != 0) return 0;
    std::string path = env + 5;
    std::ifstream unix_table("/proc/net/unix");
    std::string line, inode;
    while (std::getline(unix_table, line)) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
        std::istringstream f(line);
        std::string col;
        for (int i = 0; i < 7 && f >> col; ++i) {
        }
        inode = col;
        break;
    }
    if (inode.empty()) return 0;
    const std::string want = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc")) {
        pid_t p = std::atoi(e.path().filename().c_str());
        if (p <= 0) continue;
        for (const auto& fd : fs::directory_iterator(e.path() / "fd", ec)) {
            if (fs::read_symlink(fd.path(), ec).string() == want) return p;
        }
    }
    return 0;
}

pid_t start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

void BM_IdleCpu(benchmark::State& state, std::string binary) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display");
        return;
    }
    pid_t server = sound_server();
    const long hz = sysconf(_SC_CLK_TCK);
    for (auto _ : state) {
        pid_t pid = start({binary});
        if (pid <= 0) {
            state.SkipWithError("could not start the program");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        long long t0 = tree_ticks(pid), s0 = server ? cpu_ticks(server) : 0;
        auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        long long t1 = tree_ticks(pid), s1 = server ? cpu_ticks(server) : 0;
        double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.SetIterationTime(wall);
        state.counters["tree_cpu_pct"] = 100.0 * double(t1 - t0) / double(hz) / wall;
        state.counters["server_cpu_pct"] = server ? 100.0 * double(s1 - s0) / double(hz) / wall : -1.0;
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
    corvanta::testing::TestAppOptions opts;
    opts.setup = [host](corvanta::fw::App& a) { cmd::setup_audio_feedback(a, host); };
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
    for (auto _ : state) {
        std::this_thread::sleep_for(400ms);  // the last tone has ended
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
        state.SetIterationTime(secs);
    }
    mon->stream.reset();
    state.counters["worst_ms"] = worst * 1000.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_IdleCpu, program, std::string(CORVANTA_BIN))->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleCpu, bare, std::string(CORVANTA_BARE_WEBVIEW))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ToneStart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) g_idle_seconds = std::max(1, std::atoi(argv[i] + 15));
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
