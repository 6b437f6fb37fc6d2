// Child processes of the shell facility: sidecar lookup, spawn with piped standard streams,
// output as a stream of line events, kill and release.
//
// Errors: every fallible call returns an fw::Result whose error text is worded for the user and
// may be shown as-is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/paths.h"
#include "framework/result.h"

namespace corvanta::platform {

// The program `name` inside `dir`, if it is an executable regular file there. `name` must be a
// plain file name; `dir` must be absolute (a relative one would depend on the working folder).
fw::Result<std::filesystem::path> locate_sidecar(std::string_view name,
                                                 const std::filesystem::path& dir = fw::executable_dir());

// One event of a child's stream, in arrival order. Output lines are raw bytes without their
// "\n" (and without a "\r" just before it); a last line with no newline is delivered as well.
// Terminated comes after all output the child wrote; then the stream ends.
struct CommandEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string bytes;          // Stdout/Stderr: the line; Error: the message
    std::optional<int> code;    // Terminated: exit code, when the child exited
    std::optional<int> signal;  // Terminated: the signal that ended the child
};

// The debug form of a Terminated event's code and signal, e.g. "code=0 signal=none".
std::string termination_text(const CommandEvent& terminated);

namespace detail {
struct EventQueue;
struct Fd;
}  // namespace detail

// The reading end of a child's event stream. Dropping it early is safe: the child's output is
// still drained (so the child never blocks on a full pipe) and discarded.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue);
    EventReceiver(EventReceiver&&) noexcept;
    EventReceiver& operator=(EventReceiver&&) noexcept;
    ~EventReceiver();

    // Blocks for the next event; std::nullopt once the stream has ended.
    std::optional<CommandEvent> next();

private:
    std::shared_ptr<detail::EventQueue> queue_;
};

// The parent's hold on a child: its process handle (a pidfd shared with the waiter) and the
// write end of its standard input. Releasing (or destroying) the handle closes standard input
// and lets go of the process handle; it never ends the child. The waiter reaps the child in
// the background whether or not the handle is still held.
class ChildHandle {
public:
    ChildHandle(pid_t pid, std::shared_ptr<const detail::Fd> pidfd, int stdin_fd);
    ChildHandle(ChildHandle&&) noexcept;
    ChildHandle& operator=(ChildHandle&&) noexcept;
    ~ChildHandle();

    pid_t pid() const { return pid_; }

    // Ends the child at once (SIGKILL). A child that has already ended counts as success; the
    // signal goes through the pidfd, so it can never reach a process that reused the pid.
    fw::Result<void> kill();

    // Closes standard input and drops the process handle. Idempotent.
    void release();

private:
    pid_t pid_ = -1;
    std::shared_ptr<const detail::Fd> pidfd_;
    int stdin_fd_ = -1;
};

struct ChildProcess {
    ChildHandle handle;
    EventReceiver events;
};

// Starts `program` directly (no shell, no PATH search) with `args`; argv[0] is the program's
// path. Standard input, output and error are pipes; the environment is inherited; the child
// starts with default signal dispositions and an empty signal mask.
fw::Result<ChildProcess> spawn(const std::filesystem::path& program,
                               const std::vector<std::string>& args = {});

// Ends every child still running (SIGKILL) and joins the threads that reap them: no child and no
// waiter outlives the program. For its end; it also happens at exit.
void end_children();

}  // namespace corvanta::platform
