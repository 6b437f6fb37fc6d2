#pragma once
// The wall clock of every command; tests put their own in its place.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace corvanta::commands::clock {

using Fn = std::function<std::chrono::system_clock::time_point()>;

namespace detail {
inline std::mutex m;
inline Fn fn;
}  // namespace detail

inline std::chrono::system_clock::time_point now() {
    std::lock_guard<std::mutex> l(detail::m);
    return detail::fn ? detail::fn() : std::chrono::system_clock::now();
}
// An empty function puts the system clock back.
inline void set(Fn f) {
    std::lock_guard<std::mutex> l(detail::m);
    detail::fn = std::move(f);
}

// Seconds since 1970, negative before it (for local-time names).
inline long long unix_seconds_signed() {
    return std::chrono::floor<std::chrono::seconds>(now().time_since_epoch()).count();
}
// Whole units since 1970; a clock before 1970 reads 0.
inline uint64_t unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}
inline uint64_t unix_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace corvanta::commands::clock
