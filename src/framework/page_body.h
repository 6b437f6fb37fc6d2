#pragma once
// A response body of known length that one thread writes in order while another reads what is
// written so far: a large file reaches the web view as it is produced, not after.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvanta::fw {

class PageBody {
public:
    // Writes from ready() on, publishing as it goes; false when the body cannot be completed.
    using Writer = std::function<bool(PageBody&)>;

    // The buffer is left unset: the writer fills it in order and nothing past ready() is read.
    PageBody(std::size_t size, Writer rest)
        : bytes_(new std::uint8_t[size]), size_(size), rest_(std::move(rest)) {}
    PageBody(const PageBody&) = delete;
    PageBody& operator=(const PageBody&) = delete;

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* writable() { return bytes_.get(); }

    // ---- the reader's side ----
    std::size_t ready() const { return ready_.load(std::memory_order_acquire); }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    bool complete() const { return ready() == size(); }
    // Blocks until more than `have` bytes are there, the body is complete or it failed.
    void wait_beyond(std::size_t have) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready() > have || complete() || failed(); });
    }
    // The reader went: the writer stops at its next step.
    void abandon() { abandoned_.store(true, std::memory_order_release); }
    // The reader found nothing new and waits for `wake` (below) before looking again.
    void reader_waits() { reader_waits_.store(true, std::memory_order_release); }

    // ---- the writer's side ----
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    void publish(std::size_t ready) {
        {
            std::lock_guard lock(mutex_);
            ready_.store(ready, std::memory_order_release);
        }
        changed_.notify_all();
        if (reader_waits_.exchange(false, std::memory_order_acq_rel) && wake_) wake_();
    }
    // Runs the rest of the writing on the calling thread; `wake` tells a waiting reader's loop
    // to look again.
    void write_rest(std::function<void()> wake) {
        if (complete()) return;  // a body kept whole may be served to several readers at once
        wake_ = std::move(wake);
        Writer rest = std::move(rest_);
        const bool ok = rest && rest(*this) && complete();
        if (!ok) {
            {
                std::lock_guard lock(mutex_);
                failed_.store(true, std::memory_order_release);
            }
            changed_.notify_all();
            if (wake_) wake_();
        }
        wake_ = {};
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
    Writer rest_;
    std::function<void()> wake_;
    std::atomic<std::size_t> ready_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> reader_waits_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace corvanta::fw
