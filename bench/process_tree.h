#pragma once
// A program started for a benchmark, and what its process tree costs: CPU ticks, resident and
// proportional memory. Linux /proc only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvanta::bench {

namespace fs = std::filesystem;

// Fields 4 on of /proc/<pid>/stat (after the name); empty when the process is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos) return out;
    std::istringstream rest(s.substr(close + 2));
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

inline std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> all{root};
    std::vector<std::pair<pid_t, pid_t>> procs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        pid_t p = std::atoi(e.path().filename().c_str());
        if (p <= 0) continue;
        auto f = stat_fields(p);
        if (f.size() > 1) procs.emplace_back(p, std::atoi(f[1].c_str()));
    }
    for (size_t i = 0; i < all.size(); ++i)
        for (auto& [p, pp] : procs)
            if (pp == all[i]) all.push_back(p);
    return all;
}

// One thread's scheduler sums: CPU in nanoseconds (where stat's figures come in 10 ms ticks, a
// tenth of an idle window's whole cost) and the times it was scheduled in (its wake-ups), with
// its process's name and its own.
struct ThreadStat {
    long long ns = 0, runs = 0;
    std::string process, thread;
};

inline std::string comm_of(const fs::path& dir) {
    std::ifstream in(dir / "comm");
    std::string s;
    std::getline(in, s);
    return s;
}

inline std::map<pid_t, ThreadStat> thread_stats(const std::vector<pid_t>& pids) {
    std::map<pid_t, ThreadStat> out;
    std::error_code ec;
    for (pid_t p : pids) {
        const fs::path proc = "/proc/" + std::to_string(p);
        const std::string name = comm_of(proc);
        for (const auto& t : fs::directory_iterator(proc / "task", ec)) {
            std::ifstream in(t.path() / "schedstat");
            ThreadStat st;
            long long waited = 0;
            if (!(in >> st.ns >> waited >> st.runs)) continue;
            st.process = name;
            st.thread = comm_of(t.path());
            out[std::atoi(t.path().filename().c_str())] = std::move(st);
        }
    }
    return out;
}

// The CPU a set of processes uses from start() on. Sampled (update()) every second or so, so
// that threads and processes that end on the way still count, up to their last sample.
class CpuMeter {
public:
    // `roots`: each with its descendants, looked up anew at every sample.
    explicit CpuMeter(std::vector<pid_t> roots) : roots_(std::move(roots)) {}

    void start() { base_ = last_ = sample(); }
    void update() {
        for (auto& [tid, st] : sample()) last_[tid] = std::move(st);
    }
    long long used_ns() const {
        long long sum = 0;
        for (const auto& [tid, st] : since_start()) sum += st.ns;
        return sum;
    }
    // Each thread's CPU and wake-ups since start(), by thread id.
    std::map<pid_t, ThreadStat> since_start() const {
        std::map<pid_t, ThreadStat> out;
        for (const auto& [tid, st] : last_) {
            ThreadStat d = st;
            if (auto b = base_.find(tid); b != base_.end()) {
                d.ns -= b->second.ns;
                d.runs -= b->second.runs;
            }
            out[tid] = std::move(d);
        }
        return out;
    }

private:
    std::map<pid_t, ThreadStat> sample() const {
        std::vector<pid_t> all;
        for (pid_t r : roots_) {
            auto t = tree(r);
            all.insert(all.end(), t.begin(), t.end());
        }
        return thread_stats(all);
    }
    std::vector<pid_t> roots_;
    std::map<pid_t, ThreadStat> base_, last_;
};

// Sleeps for `span`, updating each meter every second; the seconds that passed.
inline double measure_for(std::chrono::duration<double> span, const std::vector<CpuMeter*>& meters) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration_cast<Clock::duration>(span);
    for (auto* m : meters) m->start();
    while (Clock::now() < end) {
        std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::seconds(1)));
        for (auto* m : meters) m->update();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Memory {
    double rss_mib = 0, pss_mib = 0;
};

inline Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long long kib = 0;
    while (in >> key) {
        if (key == "Rss:" && in >> kib) m.rss_mib = double(kib) / 1024;
        else if (key == "Pss:" && in >> kib) m.pss_mib = double(kib) / 1024;
        in.ignore(1 << 20, '\n');
    }
    return m;
}

inline Memory tree_memory(pid_t root) {
    Memory sum;
    for (pid_t p : tree(root)) {
        auto m = memory_of(p);
        sum.rss_mib += m.rss_mib;
        sum.pss_mib += m.pss_mib;
    }
    return sum;
}

// The sound server is the process holding the listening socket named by PULSE_SERVER.
inline pid_t sound_server() {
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
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        pid_t p = std::atoi(e.path().filename().c_str());
        if (p <= 0) continue;
        for (const auto& fd : fs::directory_iterator(e.path() / "fd", ec)) {
            if (fs::read_symlink(fd.path(), ec).string() == want) return p;
        }
    }
    return 0;
}

// A started program, ended (SIGTERM, then waited for) when this goes.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    bool ok() const { return pid_ > 0; }

    // Waits until the tree has used under `quiet` of a core for two seconds in a row and at
    // least `least` has passed since the start (its start is over: page loaded and drawn), or
    // `most` has passed; the time it took.
    std::chrono::duration<double> settle(double quiet = 0.05, std::chrono::seconds least = std::chrono::seconds(0),
                                         std::chrono::seconds most = std::chrono::seconds(40)) {
        using Clock = std::chrono::steady_clock;
        auto t0 = Clock::now();
        int calm = 0;
        CpuMeter m({pid_});
        m.start();
        long long last = 0;
        while ((calm < 2 || Clock::now() - t0 < least) && Clock::now() - t0 < most) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            m.update();
            long long now = m.used_ns();
            calm = double(now - last) * 1e-9 < quiet ? calm + 1 : 0;
            last = now;
        }
        return Clock::now() - t0;
    }

private:
    pid_t pid_ = -1;
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace corvanta::bench
