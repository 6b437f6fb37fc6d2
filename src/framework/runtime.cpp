#include "framework/runtime.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace corvanta::fw {

using Clock = std::chrono::steady_clock;

// This long after the last task of a burst, the allocator gives its free pages back: memory freed
// by many workers stays in their arenas otherwise, gigabytes after a burst of large answers.
constexpr auto kTrimAfter = std::chrono::seconds(1);
// malloc_trim cuts back only the main arena's top; a worker's arena gives its top back when a
// block of at least 64 KiB is freed in it. One this size stays below any mapping bound.
constexpr size_t kArenaNudge = 96 << 10;

struct Runtime::Shared {
    std::mutex m;
    std::condition_variable cv;       // work for the workers
    std::condition_variable settled;  // a task finished (for drain)
    std::deque<std::function<void()>> queue;
    std::list<std::thread> workers;
    std::vector<std::thread> retired;  // ended on their own; joined at the next spawn or stop
    unsigned core = 1, cap = 1, threads = 0, idle = 0, busy = 0;
    Clock::duration retire_after{};
    bool stop = false;
    bool trim_due = false;  // tasks ran since the last trim
    unsigned trim_round = 0;  // each worker gives back its own arena's top once per round
    unsigned rearm = 0;       // trim_later() moved the time: an idle worker sets its timer again
    Clock::time_point last_done;
};

namespace {

void release_own_arena() {
    void* volatile block = ::malloc(kArenaNudge);  // volatile: the pair must not be optimised away
    ::free(block);
}

void worker(std::shared_ptr<Runtime::Shared> s, std::list<std::thread>::iterator self) {
    std::unique_lock<std::mutex> l(s->m);
    auto idle_from = Clock::now();
    unsigned trimmed = s->trim_round, rearmed = s->rearm;
    auto woken = [&] { return s->stop || !s->queue.empty() || s->trim_round != trimmed || s->rearm != rearmed; };
    for (;;) {
        // Only a worker above the core can retire: the core sleeps until there is work or a trim
        // is due. A worker the pool grows past later is counted as one above it, so the pool
        // still shrinks back.
        bool timed = s->threads > s->core;
        auto wake = timed ? idle_from + s->retire_after : Clock::time_point::max();
        // The last task to end sets the time. A task that runs on (a watch loop, a long download)
        // does not hold the trim back: its worker gives its arena back when the task ends.
        if (s->trim_due) {
            wake = std::min(wake, s->last_done + kTrimAfter);
            timed = true;
        }
        bool got = true;
        if (timed) got = s->cv.wait_until(l, wake, woken);
        else s->cv.wait(l, woken);
        if (s->stop) break;
        if (s->rearm != rearmed) {
            rearmed = s->rearm;
            continue;
        }
        if (s->trim_round != trimmed) {
            trimmed = s->trim_round;
            l.unlock();
            release_own_arena();
            l.lock();
            continue;
        }
        if (!got) {
            auto now = Clock::now();
            if (s->trim_due && now >= s->last_done + kTrimAfter) {
                s->trim_due = false;
                trimmed = ++s->trim_round;
                s->cv.notify_all();
                l.unlock();
                release_own_arena();
                ::malloc_trim(0);
                l.lock();
                continue;
            }
            if (now < idle_from + s->retire_after) continue;
            if (s->threads > s->core) {
                // Retire: hand our own thread object to whoever joins next.
                s->retired.push_back(std::move(*self));
                s->workers.erase(self);
                break;
            }
            idle_from = now;
            continue;
        }
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        --s->idle;
        ++s->busy;
        run_unlocked(l, std::move(task));
        --s->busy;
        ++s->idle;
        idle_from = s->last_done = Clock::now();
        s->trim_due = true;
        s->settled.notify_all();
    }
    --s->idle;
    --s->threads;
}

void join_all(std::vector<std::thread>& v) {
    for (auto& t : v)
        if (t.joinable()) t.join();
    v.clear();
}

}  // namespace

Runtime::Runtime(unsigned core_threads, unsigned max_extra, std::chrono::milliseconds retire_after)
    : s_(std::make_shared<Shared>()) {
    s_->core = core_threads ? core_threads : 1;
    s_->cap = s_->core + max_extra;
    s_->retire_after = retire_after;
}

Runtime::~Runtime() { stop(); }

bool Runtime::spawn(std::function<void()> task) {
    std::vector<std::thread> retired;
    {
        std::lock_guard<std::mutex> l(s_->m);
        if (s_->stop) return false;
        retired.swap(s_->retired);
        s_->queue.push_back(std::move(task));
        if (s_->idle > s_->queue.size() - 1) {
            s_->cv.notify_one();
        } else if (s_->threads < s_->cap) {  // at the cap, a worker takes it when one is free
            ++s_->threads;
            ++s_->idle;
            auto it = s_->workers.emplace(s_->workers.end());
            try {
                *it = std::thread(worker, s_, it);
            } catch (...) {
                s_->workers.erase(it);
                --s_->threads;
                --s_->idle;
                // No new worker: a busy one takes the task when it is free.
            }
        }
    }
    join_all(retired);
    return true;
}

void Runtime::share(size_t n, unsigned helpers, const std::function<void(size_t)>& fn) {
    struct Work {
        std::atomic<size_t> next{0};
        size_t n = 0;
        const std::function<void(size_t)>* fn = nullptr;
        std::mutex m;
        std::condition_variable cv;
        size_t done = 0;
        std::exception_ptr error;  // the first index's that threw
    };
    auto w = std::make_shared<Work>();
    w->n = n;
    w->fn = &fn;
    // A helper that starts after the last index was taken touches nothing of the caller's.
    auto take = [](Work& w) {
        size_t ran = 0;
        std::exception_ptr error;
        for (size_t i; (i = w.next.fetch_add(1, std::memory_order_relaxed)) < w.n; ++ran) {
            try {
                (*w.fn)(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (!ran) return;
        std::lock_guard<std::mutex> l(w.m);
        if (error && !w.error) w.error = error;
        w.done += ran;
        if (w.done == w.n) w.cv.notify_all();
    };
    for (unsigned h = 0; h < helpers && h + 1 < n; ++h)
        if (!spawn([w, take] { take(*w); })) break;
    take(*w);
    std::unique_lock<std::mutex> l(w->m);
    w->cv.wait(l, [&] { return w->done == w->n; });
    // What fn throws anyway is thrown again here, once every index has run.
    if (w->error) std::rethrow_exception(w->error);
}

unsigned Runtime::threads() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->threads;
}

std::function<void()> Runtime::trim_later() const {
    return [weak = std::weak_ptr<Shared>(s_)] {
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard<std::mutex> l(s->m);
        s->last_done = Clock::now();
        s->trim_due = true;
        ++s->rearm;
        s->cv.notify_one();
    };
}

bool Runtime::drain(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(s_->m);
    return s_->settled.wait_for(l, limit, [&] { return s_->queue.empty() && s_->busy == 0; });
}

void Runtime::stop() {
    std::vector<std::thread> all;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> l(s_->m);
        s_->stop = true;
        dropped.swap(s_->queue);
        s_->cv.notify_all();
        for (auto& t : s_->workers) all.push_back(std::move(t));
        s_->workers.clear();
        for (auto& t : s_->retired) all.push_back(std::move(t));
        s_->retired.clear();
    }
    dropped.clear();  // outside the lock: a task's captures may call back into the runtime
    for (auto& t : all)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
        else if (t.joinable()) t.detach();  // stop() from inside a task: that worker ends on its own
}

}  // namespace corvanta::fw
