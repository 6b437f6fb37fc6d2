/*
 * Starts programs that run on their own and tells whether a name can be found on PATH.
 * start_detached gives each child a detached thread that does nothing but reap it; on_path walks
 * PATH without starting anything.
 */
#include "platform/process/start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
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
        // Comes after the three opens, as file actions run in the order added; it closes
        // everything from 3 up, including descriptors without close-on-exec.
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

namespace {
bool runnable(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}
}  // namespace

bool on_path(const std::string& program) {
    if (program.empty()) return false;
    // A name with a slash is taken as a path and PATH is not consulted, as posix_spawnp does.
    if (program.find('/') != std::string::npos) return runnable(program);
    const char* env = std::getenv("PATH");
    std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = path.find(':');
        const std::string_view dir = path.substr(0, colon);
        // An empty entry means the current folder: with PATH "/a::/b" and program "x", the files
        // tried are "/a/x", "./x" and "/b/x".
        if (runnable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program)) return true;
        if (colon == std::string_view::npos) return false;
        path.remove_prefix(colon + 1);
    }
}

}  // namespace corvanta::platform
