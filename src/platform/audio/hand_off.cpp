#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/runtime.h"
#include "platform/audio/device.h"

namespace corvanta::audio {
namespace {

// One worker thread, started by the first task. stop() runs what is queued, then joins it.
class Worker {
public:
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> l(m_);
        if (stopped_) return;
        tasks_.push_back(std::move(task));
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (...) {
                tasks_.clear();  // nowhere to run it; a log line from a callback is all that is lost
                return;
            }
        }
        cv_.notify_one();
    }

    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> l(m_);
            stopped_ = true;
            cv_.notify_one();
            t = std::move(thread_);
        }
        if (t.joinable()) {
            if (t.get_id() == std::this_thread::get_id()) t.detach();
            else t.join();
        }
    }

private:
    void loop() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            cv_.wait(l, [this] { return stopped_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopped, and nothing left to run
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            fw::run_unlocked(l, std::move(task));
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
    bool stopped_ = false;
};

// The object stays (a late callback only finds it stopped); its thread ends at exit.
Worker& worker() {
    static Worker* w = new Worker;
    static struct Ender {
        ~Ender() { w->stop(); }
    } ender;
    return *w;
}

}  // namespace

void hand_off(std::function<void()> task) { worker().post(std::move(task)); }

void stop_hand_off() { worker().stop(); }

}  // namespace corvanta::audio
