#pragma once
// What every child of ours starts with: posix_spawn's file actions and attributes set to an
// empty signal mask and default dispositions, and an argv whose first entry is the program.
#include <spawn.h>

#include <string>
#include <vector>

namespace corvanta::platform::detail {

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Owns the texts its pointers name; null-terminated for execve.
struct SpawnArgv {
    SpawnArgv(const std::string& program, const std::vector<std::string>& args);
    char* const* data() { return pointers.data(); }
    const char* program() const { return texts.front().c_str(); }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

}  // namespace corvanta::platform::detail
