#include "platform/process/start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/process/spawn_setup.h"
#include "utils/os_error.h"

extern char** environ;

namespace corvanta::platform {

fw::Result<pid_t> start_detached(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = -1;
    int rc = 0;
    {
        detail::SpawnSetup setup;
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
        detail::SpawnArgv argv(program, args);
        rc = ::posix_spawnp(&pid, argv.program(), &setup.actions, &setup.attr, argv.data(), environ);
    }
    if (rc != 0) return fw::Error(os_error(rc));
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for it: the child is still ours and runs; it stays unreaped until we end.
    }
    return pid;
}

}  // namespace corvanta::platform
