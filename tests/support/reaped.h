#pragma once
// Whether a child of this process has been reaped, without reaping it in the waiter's place.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace corvanta::testing {

// True once nobody can wait for `pid` any more: it has been reaped (no zombie left). WNOWAIT
// keeps this check from reaping it in the waiter's place.
inline bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
           errno == ECHILD;
}

inline bool eventually_reaped(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (reaped(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace corvanta::testing
