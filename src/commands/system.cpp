// Machine facts from /proc. Nothing fails: what cannot be read answers 0 or an empty list.
#include "commands/system.h"

#include "framework/app.h"
#include "platform/sysinfo/procfs.h"
#include "utils/utf8.h"

namespace corvanta::commands {

namespace {

namespace sysinfo = platform::sysinfo;

#if defined(__linux__)
constexpr const char* kTargetOs = "linux";
#else
#error "unknown target system"
#endif
#if defined(__x86_64__)
// Chosen when compiling, so this is the processor the program was built for; no lookup is made at
// run time.
constexpr const char* kTargetArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kTargetArch = "aarch64";
#else
#error "unknown target processor"
#endif
constexpr const char* kDefaultProcRoot = "/proc";

struct SystemInfo {
    std::string os;
    std::string arch;
    uint64_t cpu_count = 0;
    uint64_t total_memory = 0;
    uint64_t used_memory = 0;
};
CORVANTA_RECORD(SystemInfo, os, arch, cpu_count, total_memory, used_memory)

struct ProcessInfo {
    uint32_t pid = 0;
    std::string name;
    float cpu_usage = 0;
    uint64_t memory_usage = 0;
};
CORVANTA_RECORD(ProcessInfo, pid, name, cpu_usage, memory_usage)

struct SystemCapabilities {
    std::string platform;
    std::string arch;
    bool is_apple_silicon = false;
    bool offline_whisper_supported = false;
    uint64_t ram_gb = 0;
    uint32_t cpu_cores = 0;
};
CORVANTA_RECORD(SystemCapabilities, platform, arch, is_apple_silicon, offline_whisper_supported, ram_gb, cpu_cores)

std::string proc_root(const fw::App& app) {
    // An empty setting counts as unset. A setting moves every read in this module to another
    // directory tree, since all commands take their root from here.
    auto r = app.setting("proc_root");
    return r.empty() ? kDefaultProcRoot : r;
}

// A whole snapshot, refreshed once at once: memory, processors and both process samples.
struct Snapshot {
    sysinfo::Memory memory;
    sysinfo::Sample first, second;
};
Snapshot snapshot(const std::string& root) {
    Snapshot s;
    s.memory = sysinfo::read_memory(root);
    // Processor use is worked out from the change between two samples, so both are needed and the
    // older one has to be first when they are compared.
    s.first = sysinfo::take_sample(root);
    s.second = sysinfo::take_sample(root);
    return s;
}

SystemInfo get_system_info(fw::App& app) {
    auto s = snapshot(proc_root(app));
    // Used memory is whatever is not available: 16 GiB in total with 10 GiB available gives 6 GiB
    // used. The values are positional and must follow the field order of SystemInfo.
    return {kTargetOs, kTargetArch, s.second.cpus, s.memory.total, s.memory.total - s.memory.available};
}

std::vector<ProcessInfo> get_running_processes(fw::App& app) {
    auto s = snapshot(proc_root(app));
    std::vector<ProcessInfo> out;
    // Process names may hold arbitrary bytes, so they are made valid UTF-8 before they go into an
    // answer.
    for (auto& p : sysinfo::process_use(s.first, s.second))
        out.push_back({p.pid, lossy_utf8(p.name), p.cpu_usage, p.memory});
    return out;
}

// A fixed answer: the list is empty on every machine, just as is_app_installed below says false
// for every name.
std::vector<std::string> get_active_windows() { return {}; }
bool is_app_installed(std::string) { return false; }

SystemCapabilities detect_capabilities(fw::App& app) {
    auto s = snapshot(proc_root(app));
    // The shift divides by 2^30 and drops the remainder, so 16500000000 bytes is reported as 15,
    // not 16. Both support flags are fixed to false here.
    return {kTargetOs, kTargetArch, false, false, s.memory.total >> 30, s.second.cpus};
}

}  // namespace

void declare_system(fw::CommandTable& t) {
    t.add("get_system_info", get_system_info, fw::app_handle);
    t.add("get_running_processes", get_running_processes, fw::app_handle);
    t.add("get_active_windows", get_active_windows);
    t.add("is_app_installed", is_app_installed, fw::arg<std::string>("appName"));
    t.add("detect_capabilities", detect_capabilities, fw::app_handle);
}

}  // namespace corvanta::commands
