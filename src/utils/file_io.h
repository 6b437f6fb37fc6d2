#pragma once
// Whole-file reads and crash-safe replacement; failures are the os-error text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <sys/types.h>

#include "utils/result.h"

namespace corvanta {

inline constexpr const char* kNotRegularFile = "not a regular file";

// "File too large (N bytes). Maximum size is M MB.", M being `limit` in MiB.
Error file_too_large(uint64_t size, size_t limit);

// Opens a regular file for reading without waiting: a FIFO, socket or device is refused with
// kNotRegularFile (a folder opens, and reading it fails). Answers the descriptor.
Result<int> open_regular_file(const std::string& path);

// An open descriptor, closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The whole content of an open regular file of at most `cap` bytes, also when it grows while it
// is read. A folder fails with EISDIR's text, anything else not regular with kNotRegularFile (both
// after `prefix`), a larger file with file_too_large.
Result<std::string> read_capped(int fd, size_t cap, const std::string& prefix = "");

// The whole file, or its first `limit` bytes when limit is not 0.
Result<std::string> read_whole_file(const std::string& path, size_t limit = 0);

// Creates (with `mode` less the umask) or truncates `path` for writing, never waiting for a
// FIFO's reader; the descriptor is left blocking.
Result<int> open_truncated(const std::string& path, mode_t mode = 0666);

// Writes all of `bytes`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// Creates `path` (mode 0666 less the umask) or replaces its whole content.
Result<void> write_whole_file(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path` + ".tmp" in the same folder (created with `mode`, replacing one a crash
// left), syncs it, renames it over `path` and syncs the folder. On any failure the temporary file
// is removed and `path` keeps its old content.
Result<void> replace_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace corvanta
