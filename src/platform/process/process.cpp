/*
 * Starts a child with its standard streams on pipes and turns what it writes, and how it ends,
 * into a queue of events. spawn makes the pipes, starts the child, opens a pidfd and hands the
 * read ends to a Waiter, whose thread fills the queue and reaps the child. EventReceiver pops that
 * queue on the caller's side, while ChildHandle keeps the write end of stdin and shares the pidfd.
 * The Waiters list owns the threads, and end_children or its destructor at exit kills and joins
 * what is left.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process/spawn_setup.h"
#include "utils/os_error.h"

extern char** environ;

namespace corvanta::platform {

namespace detail {

// Sole owner of one descriptor, with -1 for none. A move leaves -1 behind, so the descriptor is
// closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The waiter thread and the receiver each hold this by shared_ptr, so either may go first. The
// mutex guards every field. There is no size limit: a slow reader costs memory but never holds up
// the waiter or the child.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<CommandEvent> items;
    bool closed = false;
    bool abandoned = false;  // the receiver is gone: keep nothing

    void push(CommandEvent event) {
        std::lock_guard lock(mutex);
        if (abandoned) return;
        items.push_back(std::move(event));
        ready.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        ready.notify_all();
    }
    std::optional<CommandEvent> pop() {
        std::unique_lock lock(mutex);
        // Closing does not cut the stream short: events queued before close() are still handed
        // out, and nullopt comes only once the queue is both closed and empty.
        ready.wait(lock, [&] { return closed || !items.empty(); });
        if (items.empty()) return std::nullopt;
        CommandEvent e = std::move(items.front());
        items.pop_front();
        return e;
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        items.clear();
    }
};

}  // namespace detail

namespace {

using detail::EventQueue;
using detail::Fd;
using Kind = CommandEvent::Kind;

// One output pipe and the part of a line not yet ended by "\n".
struct OutputStream {
    Kind kind;
    Fd fd;
    std::string pending;

    bool open() const { return fd.fd >= 0; }

    void feed(const char* data, size_t n, EventQueue& q) {
        // The bytes already pending hold no newline, so the search starts at the new ones. With
        // "ab" pending and "c\r\nd" arriving, scan is 2, the newline is at 4, "abc" is pushed and
        // "d" stays pending.
        size_t scan = pending.size();
        pending.append(data, n);
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', scan)) != std::string::npos; scan = start) {
            size_t end = nl;
            if (end > start && pending[end - 1] == '\r') --end;
            q.push({kind, pending.substr(start, end - start), {}, {}});
            start = nl + 1;
        }
        pending.erase(0, start);
    }

    // Delivers the last unended line, closes the pipe and so takes the stream out of later polls.
    // A second call does nothing.
    void finish(EventQueue& q) {
        if (!pending.empty()) q.push({kind, std::move(pending), {}, {}});
        pending.clear();
        fd.reset();
    }

    // Called after poll has reported the descriptor, so the read does not block. End of file and a
    // real failure both close the stream, since poll would otherwise report it again at once and
    // the loop would spin.
    void read_once(EventQueue& q) {
        char buf[65536];
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n > 0) {
            feed(buf, static_cast<size_t>(n), q);
        } else if (n == 0) {
            finish(q);
        } else if (errno != EINTR && errno != EAGAIN) {
            q.push({Kind::Error, os_error("failed to read the child's output", errno), {}, {}});
            finish(q);
        }
    }
};

struct Waiter {
    pid_t pid;
    std::shared_ptr<const Fd> pidfd;
    std::shared_ptr<EventQueue> queue;
    OutputStream out{Kind::Stdout, {}, {}};
    OutputStream err{Kind::Stderr, {}, {}};

    // Ready streams are read in pipe order; returns false when poll fails or nothing is ready.
    bool poll_streams(int timeout_ms, bool* exited) {
        pollfd fds[3];
        OutputStream* streams[2];
        nfds_t n = 0;
        for (OutputStream* s : {&out, &err}) {
            if (!s->open()) continue;
            // Both arrays are filled at the same index, so fds[i] belongs to streams[i] even when
            // stdout is closed and stderr takes slot 0. The pidfd, if watched, comes last.
            streams[n] = s;
            fds[n++] = {s->fd.fd, POLLIN, 0};
        }
        nfds_t pid_index = n;
        if (exited) fds[n++] = {pidfd->fd, POLLIN, 0};
        if (n == 0) return false;
        int r = ::poll(fds, n, timeout_ms);
        // An interrupted poll counts as progress, so the caller simply polls again.
        if (r < 0) return errno == EINTR;
        if (r == 0) return false;
        for (nfds_t i = 0; i < pid_index; ++i) {
            // Any event bit leads to a read: a pipe whose writers are gone may report POLLHUP
            // without POLLIN, and only the read finds the end of file.
            if (fds[i].revents != 0) streams[i]->read_once(*queue);
        }
        if (exited && (fds[pid_index].revents & (POLLIN | POLLHUP | POLLERR))) *exited = true;
        return true;
    }

    // Reads until the pidfd reports the child's end, drains the pipes, flushes unended lines and
    // only then reaps, which puts Terminated after the output. If the child closes both pipes
    // early, the pidfd alone is polled.
    void run() {
        EventQueue& q = *queue;
        bool exited = false;
        while (!exited) {
            if (!poll_streams(-1, &exited)) {
                q.push({Kind::Error, os_error("failed to watch the child", errno), {}, {}});
                break;  // the blocking wait below still reaps it
            }
        }
        // Everything the child wrote before it ended is already in the pipes; take that, but do
        // not wait for writers it may have left behind.
        while (poll_streams(0, nullptr)) {
        }
        // Closes the read ends even if a process left behind by the child still holds a write end;
        // its later writes then fail with EPIPE or raise SIGPIPE.
        out.finish(q);
        err.finish(q);

        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            q.push({Kind::Error, os_error("failed to wait for the child", errno), {}, {}});
        } else if (WIFEXITED(status)) {
            q.push({Kind::Terminated, {}, WEXITSTATUS(status), {}});
        } else if (WIFSIGNALED(status)) {
            q.push({Kind::Terminated, {}, {}, WTERMSIG(status)});
        } else {
            q.push({Kind::Terminated, {}, {}, {}});
        }
        q.close();
    }
};

// Used only while the child is still unreaped, so the pid cannot belong to anyone else yet.
void abort_unreaped(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Every waiter thread, so none outlives the program: end_children() kills the children still
// running and joins their waiters. Waiters that finished are joined at the next spawn.
class Waiters {
public:
    // The thread is created before the list is touched: if that throws, no waiter exists and spawn
    // reaps the child itself. The sweep joins only threads that have set their flag after run(),
    // so it hardly waits while holding the lock.
    void start(std::shared_ptr<Waiter> waiter) {
        std::lock_guard<std::mutex> l(m_);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([waiter, done] {
            waiter->run();
            done->store(true);
        });
        for (auto it = list_.begin(); it != list_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
        list_.push_back({std::move(t), waiter->pidfd, std::move(done)});
    }

    // Takes the list out under the lock and joins outside it, so a long join does not block
    // start(). A second call, such as the destructor's after end_children(), does not see these
    // entries again.
    void end_all() {
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> l(m_);
            all.swap(list_);
        }
        // All children are signalled before the first join, so they end side by side. One that is
        // reaped in between only makes the call fail with ESRCH, which is ignored here.
        for (auto& e : all)
            if (!e.done->load()) ::pidfd_send_signal(e.pidfd->fd, SIGKILL, nullptr, 0);
        for (auto& e : all)
            if (e.thread.joinable()) e.thread.join();
    }

    ~Waiters() { end_all(); }

private:
    struct Entry {
        std::thread thread;
        // Keeps the pidfd open for end_all() even after the caller has released its handle.
        std::shared_ptr<const Fd> pidfd;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_;
    std::list<Entry> list_;
};

Waiters& waiters() {
    static Waiters w;
    return w;
}

}  // namespace

std::string termination_text(const CommandEvent& e) {
    auto part = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("none"); };
    return "code=" + part(e.code) + " signal=" + part(e.signal);
}

EventReceiver::EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;
EventReceiver& EventReceiver::operator=(EventReceiver&& o) noexcept {
    if (this != &o) {
        if (queue_) queue_->abandon();
        queue_ = std::move(o.queue_);
    }
    return *this;
}
EventReceiver::~EventReceiver() {
    if (queue_) queue_->abandon();
}

std::optional<CommandEvent> EventReceiver::next() {
    // A moved-from receiver has no queue and behaves like an ended stream.
    if (!queue_) return std::nullopt;
    return queue_->pop();
}

ChildHandle::ChildHandle(pid_t pid, std::shared_ptr<const Fd> pidfd, int stdin_fd)
    : pid_(pid), pidfd_(std::move(pidfd)), stdin_fd_(stdin_fd) {}

ChildHandle::ChildHandle(ChildHandle&& o) noexcept
    : pid_(o.pid_), pidfd_(std::move(o.pidfd_)), stdin_fd_(o.stdin_fd_) {
    // The plain int is not cleared by the move, so without this both handles would close the same
    // descriptor.
    o.stdin_fd_ = -1;
}

ChildHandle& ChildHandle::operator=(ChildHandle&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = o.pid_;
        pidfd_ = std::move(o.pidfd_);
        stdin_fd_ = o.stdin_fd_;
        o.stdin_fd_ = -1;
    }
    return *this;
}

ChildHandle::~ChildHandle() { release(); }

void ChildHandle::release() {
    // The child then reads end of file on its standard input, once no other copy of the write end
    // is open.
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    pidfd_.reset();
}

fw::Result<void> ChildHandle::kill() {
    if (!pidfd_) return fw::Error("the child process handle has been released");
    if (::pidfd_send_signal(pidfd_->fd, SIGKILL, nullptr, 0) == 0) return fw::Ok();
    // ESRCH: the child has ended and been reaped; the pidfd still names it, not a successor.
    if (errno == ESRCH) return fw::Ok();
    return fw::Error(os_error("failed to kill process " + std::to_string(pid_), errno));
}

fw::Result<ChildProcess> spawn(const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
    const std::string where = "failed to start " + program.string();
    int in[2], out[2], err[2];
    // pipe2 sets close-on-exec in the same step, so a child spawned by another thread at that
    // moment cannot inherit a write end and hold back end of file here.
    if (::pipe2(in, O_CLOEXEC) != 0) return fw::Error(os_error(where, errno));
    Fd in_r(in[0]), in_w(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return fw::Error(os_error(where, errno));
    Fd out_r(out[0]), out_w(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return fw::Error(os_error(where, errno));
    Fd err_r(err[0]), err_w(err[1]);

    detail::SpawnSetup setup;
    // dup2 onto 0/1/2 clears close-on-exec for the child's copies only.
    posix_spawn_file_actions_adddup2(&setup.actions, in_r.fd, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_w.fd, 2);
    detail::SpawnArgv argv(program.string(), args);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv.program(), &setup.actions, &setup.attr, argv.data(), environ);
    // posix_spawn returns its error code instead of setting errno.
    if (rc != 0) return fw::Error(os_error(where, rc));
    // The parent must drop the child's ends: with its own copies of the write ends open, the read
    // ends would never reach end of file.
    in_r.reset();
    out_w.reset();
    err_w.reset();

    int pfd = ::pidfd_open(pid, 0);
    if (pfd < 0) {
        // Saved first, because kill and waitpid in abort_unreaped may overwrite errno.
        int e = errno;
        abort_unreaped(pid);
        return fw::Error(os_error(where + ": no process handle", e));
    }
    auto pidfd = std::make_shared<const Fd>(pfd);
    auto queue = std::make_shared<EventQueue>();

    auto waiter = std::make_shared<Waiter>();
    waiter->pid = pid;
    waiter->pidfd = pidfd;
    waiter->queue = queue;
    waiter->out.fd = std::move(out_r);
    waiter->err.fd = std::move(err_r);
    try {
        waiters().start(waiter);
    } catch (const std::system_error& e) {
        // No waiter thread took the child over, so it is still unreaped and its pid still its own.
        abort_unreaped(pid);
        return fw::Error(where + ": " + e.what());
    }
    return ChildProcess{ChildHandle(pid, std::move(pidfd), in_w.release()), EventReceiver(queue)};
}

void end_children() { waiters().end_all(); }

}  // namespace corvanta::platform
