#include "platform/process/spawn_setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

using corvanta::platform::detail::SpawnArgv;
using corvanta::platform::detail::SpawnSetup;

extern char** environ;

namespace {

// The "SigBlk" and "SigIgn" lines of a child started with the setup, while this process blocks
// SIGUSR1 and ignores SIGUSR2: a child must not inherit either.
std::string child_signal_lines() {
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    struct sigaction ignore {}, old_action{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &old_action);

    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&setup.actions, fds[0]);
    SpawnArgv argv("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv.program(), &setup.actions, &setup.attr, argv.data(), environ);

    sigaction(SIGUSR2, &old_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(fds[1]);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    return out;
}

// A mask line's bits as /proc writes them: bit n-1 for signal n.
uint64_t mask_of(const std::string& lines, const std::string& name) {
    const auto at = lines.find(name + ":\t");
    if (at == std::string::npos) return ~uint64_t(0);
    return std::stoull(lines.substr(at + name.size() + 2, 16), nullptr, 16);
}

}  // namespace

TEST(SpawnSetup, ChildStartsWithNoBlockedAndNoIgnoredSignal) {
    const std::string lines = child_signal_lines();
    EXPECT_EQ(mask_of(lines, "SigBlk"), 0u) << lines;
    // Only the signals a signal set can name are reset: the C library's own may stay as they came.
    EXPECT_EQ(mask_of(lines, "SigIgn") & ((uint64_t(1) << 31) - 1), 0u) << lines;
}

TEST(SpawnArgv, ProgramFirstThenTheArgumentsAndANullEnd) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"true", {}},
        {"/bin/echo", {"a", "", "b c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SpawnArgv argv(c.program, c.args);
        EXPECT_STREQ(argv.program(), c.program.c_str());
        char* const* p = argv.data();
        EXPECT_EQ(std::string(p[0]), c.program);
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(std::string(p[i + 1]), c.args[i]);
        EXPECT_EQ(p[c.args.size() + 1], nullptr);
    }
}
