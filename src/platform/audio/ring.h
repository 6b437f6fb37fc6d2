#pragma once
// A lock-free single-producer single-consumer ring of 32-bit float samples. The producer half
// belongs to one thread (a capture callback), the consumer half to one other thread. A push
// into a full ring drops that sample; nothing ever blocks or allocates after creation.
//
//   auto [prod, cons] = audio::make_ring(480000);
//   prod.push_slice(buf, n);          // capture thread; returns how many were stored
//   if (cons.occupied_len() >= 1024) cons.pop_slice(chunk, 1024);   // consumer thread
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace corvanta::audio {

namespace detail {
struct RingStorage {
    explicit RingStorage(size_t cap) : buf(cap), capacity(cap) {}
    std::vector<float> buf;
    size_t capacity;
    alignas(64) std::atomic<size_t> head{0};  // total samples popped
    alignas(64) std::atomic<size_t> tail{0};  // total samples pushed
};
}  // namespace detail

class RingProducer {
public:
    RingProducer() = default;
    // False when the ring is full: the sample is dropped.
    bool push(float x) {
        auto& s = *s_;
        size_t t = s.tail.load(std::memory_order_relaxed);
        if (t - s.head.load(std::memory_order_acquire) >= s.capacity) return false;
        s.buf[t % s.capacity] = x;
        s.tail.store(t + 1, std::memory_order_release);
        return true;
    }
    // Pushes in order; samples that find the ring full are dropped. Returns the number stored.
    size_t push_slice(const float* xs, size_t n) {
        size_t stored = 0;
        for (size_t i = 0; i < n; ++i) stored += push(xs[i]);
        return stored;
    }
    size_t capacity() const { return s_->capacity; }
    size_t occupied_len() const {
        return s_->tail.load(std::memory_order_relaxed) - s_->head.load(std::memory_order_acquire);
    }
    explicit operator bool() const { return s_ != nullptr; }

private:
    friend std::pair<RingProducer, class RingConsumer> make_ring(size_t);
    explicit RingProducer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::RingStorage> s_;
};

class RingConsumer {
public:
    RingConsumer() = default;
    size_t occupied_len() const {
        return s_->tail.load(std::memory_order_acquire) - s_->head.load(std::memory_order_relaxed);
    }
    // Takes up to n samples in order into out; returns how many were taken.
    size_t pop_slice(float* out, size_t n) {
        auto& s = *s_;
        size_t h = s.head.load(std::memory_order_relaxed);
        size_t avail = s.tail.load(std::memory_order_acquire) - h;
        if (n > avail) n = avail;
        for (size_t i = 0; i < n; ++i) out[i] = s.buf[(h + i) % s.capacity];
        s.head.store(h + n, std::memory_order_release);
        return n;
    }
    bool pop(float& out) { return pop_slice(&out, 1) == 1; }
    // Drops everything buffered now.
    void clear() { s_->head.store(s_->tail.load(std::memory_order_acquire), std::memory_order_release); }
    size_t capacity() const { return s_->capacity; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    friend std::pair<RingProducer, RingConsumer> make_ring(size_t);
    explicit RingConsumer(std::shared_ptr<detail::RingStorage> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::RingStorage> s_;
};

// A ring of exactly `capacity` samples (capacity >= 1).
inline std::pair<RingProducer, RingConsumer> make_ring(size_t capacity) {
    auto s = std::make_shared<detail::RingStorage>(capacity == 0 ? 1 : capacity);
    return {RingProducer(s), RingConsumer(s)};
}

}  // namespace corvanta::audio
