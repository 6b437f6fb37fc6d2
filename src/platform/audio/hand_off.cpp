#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/device.h"

namespace corvanta::audio {
namespace {

struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;

    Worker() {
        std::thread([this] {
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                cv.wait(l, [this] { return !tasks.empty(); });
                auto task = std::move(tasks.front());
                tasks.pop_front();
                l.unlock();
                try {
                    task();
                } catch (...) {
                }
                l.lock();
            }
        }).detach();
    }
};

Worker& worker() {
    static Worker* w = new Worker;  // never destroyed: callbacks may hand off during exit
    return *w;
}

}  // namespace

void hand_off(std::function<void()> task) {
    auto& w = worker();
    {
        std::lock_guard<std::mutex> l(w.m);
        w.tasks.push_back(std::move(task));
    }
    w.cv.notify_one();
}

}  // namespace corvanta::audio
