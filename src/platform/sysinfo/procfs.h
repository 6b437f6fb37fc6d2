// Memory, processors and the process table, read from a /proc tree (a fixture in tests).
// What cannot be read counts as zero or absent; nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::platform::sysinfo {

struct Memory {
    uint64_t total = 0;      // bytes
    uint64_t available = 0;  // bytes
};

struct ProcessSample {
    uint32_t pid = 0;
    std::string name;       // as the kernel gives it (not necessarily UTF-8)
    uint64_t cpu_ticks = 0;  // user + system time
    uint64_t resident = 0;   // bytes
};

// One look at the processors and the process table.
struct Sample {
    unsigned cpus = 0;        // cpuN lines of stat
    uint64_t total_ticks = 0;  // all time of those processors
    std::vector<ProcessSample> processes;  // by pid
};

struct ProcessUse {
    uint32_t pid = 0;
    std::string name;
    float cpu_usage = 0;  // percent of one processor
    uint64_t memory = 0;  // resident bytes
};

Memory read_memory(const std::string& proc_root);
Sample take_sample(const std::string& proc_root);
// The processes of `second`, each with its share of processor time since `first`; a process
// new in `second` has used none yet.
std::vector<ProcessUse> process_use(const Sample& first, const Sample& second);

}  // namespace corvanta::platform::sysinfo
