#pragma once
// A file's last-write time as seconds and nanoseconds since 1970; an earlier time cannot be
// written, and a result holding one answers "JSON error: " with kBeforeEpoch.
#include <sys/stat.h>

#include <cstdint>

#include "framework/codec.h"

namespace corvanta::commands::file_system {

inline constexpr const char* kBeforeEpoch = "file time must be later than the Unix epoch";

struct EpochTime {
    int64_t sec = 0;   // may be negative: such a time is refused when written
    uint32_t nsec = 0;  // 0..999,999,999
    static EpochTime of(const struct timespec& t) { return {t.tv_sec, static_cast<uint32_t>(t.tv_nsec)}; }
    static EpochTime modified(const struct stat& st) { return of(st.st_mtim); }
};

}  // namespace corvanta::commands::file_system

template <>
struct corvanta::fw::Codec<corvanta::commands::file_system::EpochTime> {
    static OJson encode(const corvanta::commands::file_system::EpochTime& t) {
        if (t.sec < 0) throw EncodeError(corvanta::commands::file_system::kBeforeEpoch);
        OJson o = OJson::object();
        o["secs_since_epoch"] = static_cast<uint64_t>(t.sec);
        o["nanos_since_epoch"] = t.nsec;
        return o;
    }
};
