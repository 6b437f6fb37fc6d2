#pragma once
// A mutex-guarded value that remembers a task failing while it held the lock: a lock guard
// destroyed during stack unwinding marks the value poisoned, and every later lock reports it.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "framework/result.h"
#include "framework/texts.h"

namespace corvanta::fw {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&& o) noexcept : g_(std::exchange(o.g_, nullptr)), depth_(o.depth_) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (!g_) return;
            if (std::uncaught_exceptions() > depth_) g_->poisoned_ = true;
            g_->m_.unlock();
        }
        T& operator*() { return g_->value_; }
        T* operator->() { return &g_->value_; }
        T& get() { return g_->value_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded* g) : g_(g), depth_(std::uncaught_exceptions()) {}
        Guarded* g_;
        int depth_;
    };

    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}
    template <class... A>
    explicit Guarded(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}

    // The lock, or kPoisonedLock when an earlier holder failed.
    Result<Lock> lock() {
        m_.lock();
        if (poisoned_) {
            m_.unlock();
            return Error(kPoisonedLock);
        }
        return Lock(this);
    }
    // Lock regardless of poisoning (for code that must see the value anyway).
    Lock lock_ignoring_poison() {
        m_.lock();
        return Lock(this);
    }
    bool is_poisoned() {
        std::lock_guard<std::mutex> l(m_);
        return poisoned_;
    }

private:
    std::mutex m_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace corvanta::fw
