#pragma once
// Worker threads for command tasks. The pool grows when every worker is busy, so a command
// blocked on a 300 s download never delays the others; idle workers above the core retire.
// Growth stops `max_extra` threads above the core: further tasks wait in the queue, in order.
// Every worker is owned: stop() (and the destructor) joins them all. A second after the last task
// of a burst ended, an idle worker hands the allocator's free pages back to the system, and every
// worker its own arena's; a worker still in a task (a watch loop) does so when its task ends.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace corvanta::fw {

// Runs a queued task with its queue's lock released. What it throws is dropped, and the task, with
// all it captured, is gone before the lock is taken again.
inline void run_unlocked(std::unique_lock<std::mutex>& held, std::function<void()> task) {
    held.unlock();
    try {
        task();
    } catch (...) {
    }
    task = nullptr;
    held.lock();
}

class Runtime {
public:
    static constexpr unsigned kMaxExtra = 64;
    // An idle worker above the core retires after `retire_after` without work.
    explicit Runtime(unsigned core_threads = 4, unsigned max_extra = kMaxExtra,
                     std::chrono::milliseconds retire_after = std::chrono::seconds(30));
    ~Runtime();  // stop()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task on a worker. Exceptions escaping it are swallowed (the bridge catches them
    // earlier and answers the caller). False once stop() has begun: the task is dropped.
    bool spawn(std::function<void()> task);
    // Runs fn(0) .. fn(n - 1) on the calling thread and on up to `helpers` workers at once, each
    // index once; returns when all have run. The caller takes indexes too, so it ends even when
    // no worker is free (a task may call it). What fn throws is thrown here once every index
    // has run.
    void share(size_t n, unsigned helpers, const std::function<void(size_t)>& fn);
    unsigned threads() const;
    // For memory of a task's that is freed outside it (an answer handed over on the GTK thread):
    // calling the handle puts the trim after a burst a second after the call too. The handle
    // may outlive the runtime; it does nothing then.
    std::function<void()> trim_later() const;

    // Waits up to `limit` for the queue to empty and every task to finish; true when idle.
    bool drain(std::chrono::milliseconds limit);
    // Takes no more tasks, drops the queued ones and joins every worker (after their current
    // task). Idempotent.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
};

}  // namespace corvanta::fw
