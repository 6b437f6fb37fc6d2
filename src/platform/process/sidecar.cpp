/*
 * Finds a helper program by plain name in one given folder and checks that it is a regular file
 * this process may execute. Name and folder are checked before the disk is touched, and each kind
 * of failure gets its own message.
 */
#include "platform/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "utils/os_error.h"

namespace corvanta::platform {

fw::Result<std::filesystem::path> locate_sidecar(std::string_view name,
                                                 const std::filesystem::path& dir) {
    // Only a plain file name, so the lookup can never leave the program's folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return fw::Error("invalid sidecar program name \"" + std::string(name) + "\"");
    }
    if (dir.empty() || !dir.is_absolute()) {
        return fw::Error("cannot find sidecar program \"" + std::string(name) +
                         "\": the folder of this program's executable is unknown");
    }
    auto path = dir / std::string(name);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes and a dangling one is
    // reported as not found.
    if (::stat(path.c_str(), &st) != 0) {
        // Copied before the strings below are built, since their allocations may change errno.
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return fw::Error("sidecar program \"" + std::string(name) + "\" not found at " +
                             path.string());
        }
        return fw::Error("cannot access sidecar program " + path.string() + ": " +
                         os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        return fw::Error("sidecar program " + path.string() + " is not a regular file");
    }
    if (::access(path.c_str(), X_OK) != 0) {
        return fw::Error("sidecar program " + path.string() + " is not executable");
    }
    return path;
}

}  // namespace corvanta::platform
