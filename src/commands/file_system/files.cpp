// Reading, writing, copying, removing and inspecting the files a page names. Paths are used as
// given. No open may block: a FIFO or a device is refused for reading and opened without
// waiting for writing, so a worker never hangs on one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "commands/file_system/areas.h"
#include "commands/file_system/epoch_time.h"
#include "utils/file_io.h"
#include "utils/os_error.h"
#include "utils/stdout_line.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {

namespace {

constexpr const char* kNotExist = "File does not exist: ";
constexpr const char* kMetadataFailed = "Failed to get file metadata: ";
constexpr const char* kIsDirectory = "Path is a directory, not a file: ";
constexpr const char* kReadFailed = "Failed to read file: ";
constexpr const char* kCreateDirFailed = "Failed to create directory: ";
constexpr const char* kWriteFailed = "Failed to write file: ";
constexpr const char* kMetadataAfterWrite = "Failed to get file metadata after write: ";
constexpr const char* kNoSource = "Source file does not exist: ";
constexpr const char* kCreateDestDirFailed = "Failed to create destination directory: ";
constexpr const char* kCopyFailed = "Failed to copy file: ";
constexpr const char* kNoEntry = "File or directory does not exist: ";
constexpr const char* kDeleteDirFailed = "Failed to delete directory: ";
constexpr const char* kDeleteFileFailed = "Failed to delete file: ";
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr const char* kSameFile = "source and destination are the same file";
constexpr const char* kCopying = "[FileSystem] Copying file: ";
constexpr const char* kCopied = "[FileSystem] \u2705 File copied successfully";
constexpr const char* kDeleting = "[FileSystem] Deleting file: ";
constexpr const char* kDeleted = "[FileSystem] \u2705 File deleted successfully";

constexpr size_t kMaxRead = 1048576;
// A secure file's answer is its JSON text, up to six bytes for each byte read (a NUL is \u0000),
// and the reply path copies that text several times: at 4 MiB its worst case stays near the
// largest answers the path already carries (a project tree of 100,000 nodes is 20 MB).
constexpr size_t kMaxSecureRead = 4 * kMaxRead;

struct FileContent {
    std::string content;
    uint64_t size = 0;
    EpochTime modified;
};
CORVANTA_RECORD(FileContent, content, size, modified)

struct FileWriteResult {
    bool success = true;
    std::optional<uint64_t> size;
    std::optional<EpochTime> modified;
};
CORVANTA_RECORD(FileWriteResult, success, size, modified)

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool stat_of(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
bool exists(const std::string& path) {
    struct stat st;
    return stat_of(path, st);
}

// Everything before the final component ("" for a bare name; none for a root).
std::optional<std::string> parent_part(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return std::nullopt;  // "" or only slashes
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return std::string();
    size_t keep = path.find_last_not_of('/', slash);
    if (keep == std::string::npos) return std::string("/");
    return path.substr(0, keep + 1);
}

// mkdir -p: an existing folder is fine, an existing file in the way is the mkdir error.
int create_dir_all(const std::string& dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int e = errno;
    if (e != ENOENT) return stat_of(dir, st) && S_ISDIR(st.st_mode) ? 0 : e;
    auto parent = parent_part(dir);
    if (!parent) return e;
    if (int pe = create_dir_all(*parent)) return pe;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    e = errno;
    return stat_of(dir, st) && S_ISDIR(st.st_mode) ? 0 : e;
}

// Removes a folder and everything below it; a link met anywhere is removed itself.
int remove_tree(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
        return errno;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        return e;
    }
    int err = 0;
    while (!err) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) err = remove_tree(::dirfd(d), e->d_name);
        else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) err = errno;
    }
    ::closedir(d);
    if (err) return err;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The entry a removal acts on, in `path`: the path without its trailing slashes, which would
// make the system resolve a link to a folder and empty the link's target. A root, or a last
// component "." or "..", names a folder that cannot be removed itself: its error, before
// anything below it is removed.
int removal_entry(std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return EBUSY;
    path.resize(end + 1);
    size_t slash = path.rfind('/');
    std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    return last == "." || last == ".." ? EINVAL : 0;
}

// The final component, or nothing for a root, "." or "..".
std::optional<std::string> final_component(const std::string& path) {
    std::optional<std::string> last;
    size_t i = 0;
    bool first = true;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (!c.empty() && (c != "." || (first && i == 0))) last = c;
        first = false;
        i = j + 1;
    }
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return last;
}

fw::Result<FileContent> read_file(std::string path) {
    struct stat st;
    if (!stat_of(path, st)) return fw::Error(kNotExist + path);
    if (!stat_of(path, st)) return fw::Error(kMetadataFailed + os_error(errno));
    if (S_ISDIR(st.st_mode)) return fw::Error(kIsDirectory + path);
    auto size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxRead) return file_too_large(size, kMaxRead);
    // One byte past the limit tells a file that grew, or reports no size, from one that fits.
    auto text = read_whole_file(path, kMaxRead + 1);
    if (!text) return fw::Error(kReadFailed + text.error());
    FileContent out;
    out.content = std::move(*text);
    if (out.content.size() > kMaxRead) return file_too_large(out.content.size(), kMaxRead);
    if (!is_valid_utf8(out.content)) return fw::Error(std::string(kReadFailed) + kNotUtf8);
    out.size = size;
    out.modified = EpochTime::modified(st);
    return out;
}

fw::Result<FileWriteResult> write_file(std::string path, std::string content) {
    if (auto parent = parent_part(path))
        if (int e = create_dir_all(*parent)) return fw::Error(kCreateDirFailed + os_error(e));
    if (auto w = write_whole_file(path, content); !w) return fw::Error(kWriteFailed + w.error());
    struct stat st;
    if (!stat_of(path, st)) return fw::Error(kMetadataAfterWrite + os_error(errno));
    FileWriteResult r;
    r.size = static_cast<uint64_t>(st.st_size);
    r.modified = EpochTime::modified(st);
    return r;
}

bool file_exists(std::string path) { return exists(path); }

fw::Result<bool> ensure_directory(std::string dir) {
    if (int e = create_dir_all(dir)) return fw::Error(kCreateDirFailed + os_error(e));
    return true;
}

// Content and mode bits. The same file on both sides would be truncated before it is read.
std::optional<std::string> copy_contents(const std::string& from, const std::string& to) {
    auto opened = open_regular_file(from);
    if (!opened) return opened.error();
    Fd in(*opened);
    struct stat src, dst;
    if (::fstat(in.fd, &src) != 0) return os_error(errno);
    if (S_ISDIR(src.st_mode)) return os_error(EISDIR);
    if (stat_of(to, dst) && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return std::string(kSameFile);
    auto created = open_truncated(to, src.st_mode & 07777);
    if (!created) return created.error();
    Fd out(*created);
    if (::fchmod(out.fd, src.st_mode & 07777) != 0) return os_error(errno);
    char buf[128 * 1024];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return std::nullopt;
        if (!write_all(out.fd, std::string_view(buf, static_cast<size_t>(n)))) return os_error(errno);
    }
}

fw::Result<bool> copy_file(std::string source, std::string destination) {
    print_line(kCopying + source + " -> " + destination);
    if (!exists(source)) return fw::Error(kNoSource + source);
    if (auto parent = parent_part(destination))
        if (int e = create_dir_all(*parent)) return fw::Error(kCreateDestDirFailed + os_error(e));
    if (auto e = copy_contents(source, destination)) return fw::Error(kCopyFailed + *e);
    print_line(kCopied);
    return true;
}

fw::Result<bool> delete_file(std::string path) {
    print_line(kDeleting + path);
    if (!exists(path)) return fw::Error(kNoEntry + path);
    std::string entry = path;
    if (int e = removal_entry(entry)) return fw::Error(kDeleteDirFailed + os_error(e));
    struct stat st;
    if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (int e = remove_tree(AT_FDCWD, entry.c_str())) return fw::Error(kDeleteDirFailed + os_error(e));
    } else if (::unlink(entry.c_str()) != 0) {
        return fw::Error(kDeleteFileFailed + os_error(errno));
    }
    print_line(kDeleted);
    return true;
}

fw::Result<fw::Json> get_file_info(std::string path) {
    struct stat st;
    if (!stat_of(path, st)) return fw::Error(kNoEntry + path);
    if (!stat_of(path, st)) return fw::Error(kMetadataFailed + os_error(errno));
    auto name = final_component(path);
    if (name && !is_valid_utf8(*name)) name.reset();
    std::string extension;
    if (name) {
        size_t dot = name->rfind('.');
        if (dot != std::string::npos && dot != 0) extension = name->substr(dot + 1);
    }
    bool dir = S_ISDIR(st.st_mode);
    fw::Json info = fw::Json::object();
    info["extension"] = extension;
    info["is_directory"] = dir;
    info["is_file"] = !dir;
    info["modified"] = st.st_mtim.tv_sec < 0 ? uint64_t{0} : static_cast<uint64_t>(st.st_mtim.tv_sec);
    info["name"] = name.value_or("");
    info["path"] = path;
    info["permissions"] = {{"readable", true}, {"writable", (st.st_mode & 0222) != 0}};
    info["size"] = static_cast<uint64_t>(st.st_size);
    return info;
}

fw::Result<std::string> read_secure_file(std::string path) {
    // Read first (the failure to open is the read's own error), one byte past the bound at most.
    auto text = read_whole_file(path, kMaxSecureRead + 1);
    if (!text) return fw::Error(kReadFailed + text.error());
    if (text->size() > kMaxSecureRead) {
        struct stat st;
        bool sized = stat_of(path, st) && static_cast<uint64_t>(st.st_size) > text->size();
        return file_too_large(sized ? static_cast<uint64_t>(st.st_size) : text->size(), kMaxSecureRead);
    }
    if (!is_valid_utf8(*text)) return fw::Error(std::string(kReadFailed) + kNotUtf8);
    return std::move(*text);
}

fw::Result<bool> write_secure_file(std::string path, std::string content) {
    if (auto w = write_whole_file(path, content); !w) return fw::Error(kWriteFailed + w.error());
    return true;
}

}  // namespace

void declare_files(fw::CommandTable& t) {
    t.add("read_file", read_file, fw::arg<std::string>("filePath"));
    t.add("write_file", write_file, fw::arg<std::string>("filePath"), fw::arg<std::string>("content"));
    t.add("file_exists", file_exists, fw::arg<std::string>("filePath"));
    t.add("ensure_directory", ensure_directory, fw::arg<std::string>("dirPath"));
    t.add("copy_file", copy_file, fw::arg<std::string>("source"), fw::arg<std::string>("destination"));
    t.add("delete_file", delete_file, fw::arg<std::string>("filePath"));
    t.add("get_file_info", get_file_info, fw::arg<std::string>("filePath"));
    t.add("read_secure_file", read_secure_file, fw::arg<std::string>("filePath"));
    t.add("write_secure_file", write_secure_file, fw::arg<std::string>("filePath"), fw::arg<std::string>("content"));
}

}  // namespace corvanta::commands::file_system
