/*
 * Builds the signal settings and the argv array that the spawning functions pass to posix_spawn,
 * and frees the spawn objects afterwards.
 */
#include "platform/process/spawn_setup.h"

#include <signal.h>

namespace corvanta::platform::detail {

SpawnSetup::SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and the default set would be stored but ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSetup::~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

SpawnArgv::SpawnArgv(const std::string& program, const std::vector<std::string>& args) {
    texts.reserve(args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    pointers.reserve(texts.size() + 1);
    // Pointers are taken only once all texts are in place, since a growing vector would move them.
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
}

}  // namespace corvanta::platform::detail
