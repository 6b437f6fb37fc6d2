/*
 * Reads memory totals, processor time and the process table as text from a directory laid out like
 * /proc. take_sample records the counters at one moment, and process_use compares two such
 * samples, the earlier one first. That comparison walks both process lists side by side, so it
 * relies on the pid order take_sample leaves behind.
 */
#include "platform/sysinfo/procfs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "utils/number.h"

namespace corvanta::platform::sysinfo {

namespace {

bool slurp(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    // An empty file still counts as read: copying nothing sets the fail bit on ss, not on the file
    // stream.
    return !in.bad();
}

uint64_t page_size() {
    static const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<uint64_t>(p) : 4096;
}

// utime + stime from /proc/<pid>/stat; the name in parentheses may itself hold ") ".
bool process_ticks(const std::string& stat, uint64_t& ticks) {
    // In "7 (a) b) S 1" the last parenthesis is the one taken, so the rest starts at the state S
    // whatever the name holds.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    // After the name: state is field 3 of the line; utime and stime are 14 and 15.
    for (int i = 3; i <= 15; ++i) {
        if (!(in >> field)) return false;
        if (i == 14 || i == 15) {
            auto n = parse_digits<uint64_t>(field);
            if (!n) return false;
            (i == 14 ? utime : stime) = *n;
        }
    }
    ticks = utime + stime;
    return true;
}

}  // namespace

Memory read_memory(const std::string& root) {
    Memory m;
    std::ifstream in(root + "/meminfo");
    std::string line, key;
    uint64_t kb = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        if (!(ls >> key >> kb)) continue;
        if (key == "MemTotal:") m.total = kb * 1024;
        else if (key == "MemAvailable:") m.available = kb * 1024;
    }
    // Without a MemTotal line, this makes both values zero.
    m.available = std::min(m.available, m.total);  // so used memory is never negative
    return m;
}

Sample take_sample(const std::string& root) {
    Sample s;
    std::ifstream stat(root + "/stat");
    std::string line;
    while (std::getline(stat, line)) {
        // Skips the summary line "cpu ", whose fourth character is a space; adding it to cpu0,
        // cpu1 and so on would count the same time twice.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        ++s.cpus;
        std::istringstream ls(line);
        std::string name;
        ls >> name;
        uint64_t v;
        while (ls >> v) s.total_ticks += v;
    }
    DIR* d = ::opendir(root.c_str());
    if (!d) return s;
    while (dirent* e = ::readdir(d)) {
        auto pid = parse_digits<uint32_t>(e->d_name);
        if (!pid) continue;
        std::string dir = root + "/" + e->d_name;
        ProcessSample p;
        p.pid = *pid;
        std::string text, statm;
        // A process that ends while being read is left out.
        if (!slurp(dir + "/stat", text) || !process_ticks(text, p.cpu_ticks)) continue;
        if (!slurp(dir + "/statm", statm)) continue;
        std::istringstream sm(statm);
        uint64_t size = 0, resident = 0;
        if (!(sm >> size >> resident)) continue;
        // statm counts in pages: 250 resident pages of 4096 bytes are 1024000 bytes.
        p.resident = resident * page_size();
        if (!slurp(dir + "/comm", p.name)) continue;
        if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
        s.processes.push_back(std::move(p));
    }
    ::closedir(d);
    // readdir promises no order, and process_use needs ascending pids to match two samples in one
    // pass.
    std::sort(s.processes.begin(), s.processes.end(),
              [](const ProcessSample& a, const ProcessSample& b) { return a.pid < b.pid; });
    return s;
}

std::vector<ProcessUse> process_use(const Sample& first, const Sample& second) {
    std::vector<ProcessUse> out;
    out.reserve(second.processes.size());
    // Zero when the total did not grow, which avoids unsigned wraparound here and a division by
    // zero below; every share is then 0.
    const uint64_t elapsed = second.total_ticks > first.total_ticks ? second.total_ticks - first.total_ticks : 0;
    auto earlier = first.processes.begin();
    for (const auto& p : second.processes) {
        while (earlier != first.processes.end() && earlier->pid < p.pid) ++earlier;
        double used = 0;
        // total_ticks sums all processors, hence the factor cpus: 100 ticks of 800 elapsed on 4
        // processors is 100 / 800 * 100 * 4 = 50 percent of one. A tick count lower than before,
        // as when a pid was reused, gives 0.
        if (elapsed && earlier != first.processes.end() && earlier->pid == p.pid && p.cpu_ticks > earlier->cpu_ticks)
            used = static_cast<double>(p.cpu_ticks - earlier->cpu_ticks) / static_cast<double>(elapsed) * 100.0 *
                   second.cpus;
        out.push_back({p.pid, p.name, static_cast<float>(used), p.resident});
    }
    return out;
}

}  // namespace corvanta::platform::sysinfo
