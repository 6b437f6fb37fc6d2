#pragma once
// What a shell command writes to standard output, and how it ended.
#include <cstdio>
#include <string>

namespace corvanta::testing {

struct CommandOutput {
    std::string out;
    int status = -1;  // as pclose gives it; -1 when the command could not be started
};

inline CommandOutput run_command(const std::string& command) {
    CommandOutput r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

inline std::string command_output(const std::string& command) { return run_command(command).out; }

}  // namespace corvanta::testing
