#include "framework/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvanta::fw {

// Workers own the shared part, so a task outliving the Runtime object touches nothing freed.
struct Runtime::Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    unsigned core = 1, cap = 1, threads = 0, idle = 0;
    bool stop = false;
};

static void worker(std::shared_ptr<Runtime::Shared> s) {
    std::unique_lock<std::mutex> l(s->m);
    for (;;) {
        bool got = s->cv.wait_for(l, std::chrono::seconds(30), [&] { return s->stop || !s->queue.empty(); });
        if (s->stop && s->queue.empty()) break;
        if (!got) {
            if (s->threads > s->core) break;
            continue;
        }
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        --s->idle;
        l.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        l.lock();
        ++s->idle;
    }
    --s->idle;
    --s->threads;
}

Runtime::Runtime(unsigned core_threads, unsigned max_extra) : s_(std::make_shared<Shared>()) {
    s_->core = core_threads ? core_threads : 1;
    s_->cap = s_->core + max_extra;
}

Runtime::~Runtime() {
    std::lock_guard<std::mutex> l(s_->m);
    s_->stop = true;
    s_->cv.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> l(s_->m);
    s_->queue.push_back(std::move(task));
    if (s_->idle > s_->queue.size() - 1) {
        s_->cv.notify_one();
        return;
    }
    if (s_->threads >= s_->cap) return;  // a worker takes it when one is free
    ++s_->threads;
    ++s_->idle;
    std::thread(worker, s_).detach();
}

unsigned Runtime::threads() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->threads;
}

}  // namespace corvanta::fw
