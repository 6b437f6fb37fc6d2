/*
 * Reads and writes files through raw descriptors, turning errno into error texts. The openers
 * decide what kind of file is accepted and avoid waiting on a FIFO; the readers and writers loop
 * over short transfers and interrupted calls. Both ways of writing a file go through write_all,
 * one onto the target itself, the other onto a temporary file renamed over it. errno is saved
 * before any cleanup call that could overwrite it.
 */
#include "utils/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "utils/os_error.h"

namespace corvanta {

namespace {
constexpr const char* kTooLargeHead = "File too large (";
constexpr const char* kTooLargeMiddle = " bytes). Maximum size is ";
constexpr const char* kTooLargeTail = "MB.";
}  // namespace

// The limit is shown in whole MiB, rounded down: 10485760 >> 20 gives 10.
Error file_too_large(uint64_t size, size_t limit) {
    return Error(kTooLargeHead + std::to_string(size) + kTooLargeMiddle + std::to_string(limit >> 20) +
                     kTooLargeTail);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// "a.txt" gives ".", "/a.txt" gives "/", and "/etc/a.txt" gives "/etc".
std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<int> open_regular_file(const std::string& path) {
    struct stat st;
    // A socket cannot even be opened: tell it by its kind, like the others.
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return Error(kNotRegularFile);
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its kind could be
    // checked.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error(os_error(errno));
    std::string err;
    // Asks the descriptor, since the path may name another file by now than when stat looked.
    if (::fstat(fd, &st) != 0) err = os_error(errno);
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) err = kNotRegularFile;
    if (!err.empty()) {
        ::close(fd);
        return Error(err);
    }
    return fd;
}

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 in the source, so the descriptor has one owner and is closed once.
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

// The descriptor stays open on every path; closing it is the caller's part.
Result<std::string> read_capped(int fd, size_t cap, const std::string& prefix) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return Error(prefix + os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return Error(prefix + os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return Error(prefix + kNotRegularFile);
    const auto size = static_cast<uint64_t>(st.st_size);
    // Refuses by the stated size before any memory is reserved for the content.
    if (size > cap) return file_too_large(size, cap);
    std::string bytes;
    bytes.reserve(size);
    char buf[65536];
    // One byte past the cap tells a file that grew since from one that fits.
    while (bytes.size() <= cap) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(prefix + os_error_text(errno));
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    if (bytes.size() > cap) return file_too_large(bytes.size(), cap);
    return bytes;
}

Result<std::string> read_whole_file(const std::string& path, size_t limit) {
    auto opened = open_regular_file(path);
    if (!opened) return std::move(opened).take_error();
    int fd = *opened;
    std::string out;
    char buf[1 << 16];
    for (;;) {
        size_t want = sizeof buf;
        if (limit) {
            if (out.size() >= limit) break;
            // Never asks for more than is left: with a limit of 100000, a full first read of 65536
            // leaves 34464.
            want = std::min(want, limit - out.size());
        }
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Error(os_error(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<int> open_truncated(const std::string& path, mode_t mode) {
    // With O_NONBLOCK, a FIFO that has no reader fails at once with ENXIO instead of waiting.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return Error(os_error(errno));
    int fl = ::fcntl(fd, F_GETFL);
    // Back to blocking, because write_all takes EAGAIN for a failure.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        int e = errno;
        ::close(fd);
        return Error(os_error(e));
    }
    return fd;
}

Result<void> write_whole_file(const std::string& path, std::string_view bytes) {
    auto opened = open_truncated(path);
    if (!opened) return std::move(opened).take_error();
    int fd = *opened;
    bool written = write_all(fd, bytes);
    int e = errno;
    // close can report a write error that came late, but it counts only when no earlier write
    // failed.
    if (::close(fd) != 0 && written) {
        written = false;
        e = errno;
    }
    if (!written) return Error(os_error(e));
    return Ok();
}

// The order carries the guarantee: the bytes are synced before the rename, so a crash cannot leave
// `path` naming a half-written file.
Result<void> replace_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Error(os_error(errno));
    // Takes the error by value, so the close and unlink here cannot change what is reported.
    auto fail = [&](int e) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return Error(os_error(e));
    };
    // A temporary file left by a crash keeps its old mode through O_CREAT.
    if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    // Marks the descriptor as gone even if close failed, or fail would close it a second time.
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename is an entry in the folder, so the folder needs its own sync for it to last
    // through a crash.
    int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Error(os_error(errno));
    int synced = ::fsync(dir);
    int e = errno;
    ::close(dir);
    if (synced != 0) return Error(os_error(e));
    return Ok();
}

}  // namespace corvanta
