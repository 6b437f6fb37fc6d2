// The project tree: three levels of a folder, dot-names and node_modules left out, each folder's
// entries with folders first, then by the bytes of their names. One listing per folder and one
// no-follow stat per entry: a link is a leaf with its own size and time, never followed.
//
// A large project's answer is tens of megabytes, so it is written as JSON text while walking,
// once, in the shape a node record of name, path, is_directory, children, size and modified has.
// The root's subfolders are walked on the runtime's workers at once, each into a text of its
// own, joined in order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/file_system/areas.h"
#include "commands/file_system/epoch_time.h"
#include "framework/app.h"
#include "utils/os_error.h"
#include "utils/stdout_line.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {

namespace {

constexpr const char* kReadDirFailed = "Failed to read directory ";
constexpr const char* kReadEntryFailed = "Failed to read directory entry: ";
constexpr const char* kNoProject = "Project path does not exist: ";
constexpr std::string_view kUnnamed = "?";
constexpr std::string_view kLeftOut = "node_modules";

constexpr int kTreeDepth = 3;
// As opendir opens a folder.
constexpr int kOpenDir = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

struct Dir {
    DIR* d;
    ~Dir() {
        if (d) ::closedir(d);
    }
};

struct Entry {
    size_t name_at = 0, name_len = 0;  // the raw name, NUL-ended in the listing's names
    bool valid = true;                 // the raw name is UTF-8; otherwise it is shown as "?"
    bool is_directory = false;
    uint64_t size = 0;
    EpochTime modified;
};

class TreeWalk {
public:
    // Without `write`, the walk only meets the errors, in listing order. With `runtime`, the
    // root's subfolders are walked on its workers.
    explicit TreeWalk(bool write, fw::Runtime* runtime = nullptr) : write_(write), runtime_(runtime) {}

    std::optional<fw::Error> run(const std::string& folder) {
        text_ = lossy_utf8(folder);
        if (write_) fw::append_json_chars(json_, text_);
        root_slash_ = !folder.empty() && folder.back() == '/';
        int fd = ::open(folder.c_str(), kOpenDir);
        if (fd < 0) return fw::Error(kReadDirFailed + text_ + ": " + os_error(errno));
        return walk(fd, 0);
    }

    std::string out;
    bool before_epoch = false;  // such a time cannot be written: the answer is an error

private:
    struct Listing {
        std::vector<Entry> entries;
        std::string names;
        std::string_view name(const Entry& e) const {
            return e.valid ? std::string_view(names).substr(e.name_at, e.name_len) : kUnnamed;
        }
    };

    // Takes `fd`. `text_` and `json_` hold the folder's path.
    std::optional<fw::Error> walk(int fd, int depth) {
        Dir dir{::fdopendir(fd)};
        if (!dir.d) {
            const int e = errno;
            ::close(fd);
            return fw::Error(kReadDirFailed + text_ + ": " + os_error(e));
        }
        Listing& l = listings_[depth];  // one folder per level is open at a time
        if (auto err = list(dir.d, l)) return err;
        if (write_) {
            std::stable_sort(l.entries.begin(), l.entries.end(), [&l](const Entry& a, const Entry& b) {
                if (a.is_directory != b.is_directory) return a.is_directory;
                return l.name(a) < l.name(b);  // char_traits<char>::compare is memcmp: unsigned bytes
            });
            out += '[';
        }
        const size_t text_len = text_.size(), json_len = json_.size();
        const bool sep = depth > 0 || !root_slash_;
        std::vector<Subtree> subtrees;
        if (depth == 0 && write_ && runtime_) subtrees = walk_subfolders(::dirfd(dir.d), l, sep);
        size_t next_subtree = 0;
        bool first = true;
        for (const Entry& e : l.entries) {
            const std::string_view raw = std::string_view(l.names).substr(e.name_at, e.name_len);
            std::string lossy;
            if (!e.valid) lossy = lossy_utf8(raw);
            const std::string_view shown = e.valid ? raw : std::string_view(lossy);
            if (e.is_directory) {
                text_.resize(text_len);
                if (sep) text_ += '/';
                text_ += shown;
            }
            if (write_) {
                json_.resize(json_len);
                if (sep) json_ += '/';
                fw::append_json_chars(json_, shown);
                if (!first) out += ',';
                first = false;
                out += "{\"name\":";
                fw::append_json_string(out, l.name(e));
                out += ",\"path\":\"";
                out += json_;
                out += e.is_directory ? "\",\"is_directory\":true,\"children\":" : "\",\"is_directory\":false,\"children\":null";
            }
            if (e.is_directory) {
                if (next_subtree < subtrees.size()) {
                    Subtree& t = subtrees[next_subtree++];
                    if (t.error) return std::move(t.error);
                    out += t.out;
                    std::string().swap(t.out);
                    before_epoch |= t.before_epoch;
                } else if (depth + 1 < kTreeDepth) {
                    const int child = ::openat(::dirfd(dir.d), raw.data(), kOpenDir);
                    if (child < 0) return fw::Error(kReadDirFailed + text_ + ": " + os_error(errno));
                    if (auto err = walk(child, depth + 1)) return err;
                } else if (write_) {
                    out += "[]";
                }
            }
            if (write_) {
                if (e.is_directory) {
                    out += ",\"size\":null";
                } else {
                    out += ",\"size\":";
                    fw::append_number(out, e.size);
                }
                out += ",\"modified\":{\"secs_since_epoch\":";
                if (e.modified.sec < 0) before_epoch = true;
                fw::append_number(out, static_cast<uint64_t>(std::max<int64_t>(e.modified.sec, 0)));
                out += ",\"nanos_since_epoch\":";
                fw::append_number(out, e.modified.nsec);
                out += "}}";
            }
        }
        if (write_) out += ']';
        text_.resize(text_len);
        json_.resize(json_len);
        return std::nullopt;
    }

    struct Subtree {
        std::string raw, text, json;  // the folder's name in its parent, its path, the same escaped
        std::string out;
        std::optional<fw::Error> error;
        bool before_epoch = false;
    };

    // Every subfolder of the root, in the listing's (sorted) order, walked at once; each meets
    // its errors as the walk in order would, and the walk answers the first in that order.
    std::vector<Subtree> walk_subfolders(int parent, const Listing& l, bool sep) {
        std::vector<Subtree> subs;
        for (const Entry& e : l.entries) {
            if (!e.is_directory) continue;
            Subtree& t = subs.emplace_back();
            t.raw = std::string_view(l.names).substr(e.name_at, e.name_len);
            const std::string shown = e.valid ? t.raw : lossy_utf8(t.raw);
            t.text = text_;
            t.json = json_;
            if (sep) {
                t.text += '/';
                t.json += '/';
            }
            t.text += shown;
            fw::append_json_chars(t.json, shown);
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        runtime_->share(subs.size(), cores - 1, [&subs, parent](size_t i) {
            Subtree& t = subs[i];
            const int child = ::openat(parent, t.raw.c_str(), kOpenDir);
            if (child < 0) {
                t.error = fw::Error(kReadDirFailed + t.text + ": " + os_error(errno));
                return;
            }
            TreeWalk sub(true);
            sub.text_ = std::move(t.text);
            sub.json_ = std::move(t.json);
            t.error = sub.walk(child, 1);
            t.out = std::move(sub.out);
            t.before_epoch = sub.before_epoch;
        });
        return subs;
    }

    static std::optional<fw::Error> list(DIR* d, Listing& l) {
        l.entries.clear();
        l.names.clear();
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(d);
            if (!e) {
                if (errno) return fw::Error(kReadEntryFailed + os_error(errno));
                return std::nullopt;
            }
            const std::string_view raw = e->d_name;
            if (raw == "." || raw == "..") continue;
            const bool valid = is_valid_utf8(raw);
            if (valid && (raw[0] == '.' || raw == kLeftOut)) continue;
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed since the listing
                return fw::Error(kReadEntryFailed + os_error(errno));
            }
            Entry n;
            n.name_at = l.names.size();
            n.name_len = raw.size();
            n.valid = valid;
            n.is_directory = S_ISDIR(st.st_mode);
            if (!n.is_directory) n.size = static_cast<uint64_t>(st.st_size);
            n.modified = EpochTime::modified(st);
            l.names += raw;
            l.names += '\0';
            l.entries.push_back(n);
        }
    }

    bool write_;
    fw::Runtime* runtime_;
    bool root_slash_ = false;
    std::string text_;  // the current path as text, for error texts
    std::string json_;  // the same, escaped for a JSON string
    std::array<Listing, kTreeDepth> listings_;
};

fw::Result<fw::JsonText> get_file_tree(fw::App& app, std::string project) {
    struct stat st;
    if (::stat(project.c_str(), &st) != 0) {
        print_line(kNoProject + project);
        return fw::JsonText{"[]"};
    }
    // Room for the last answer and an eighth more: a refresh of the same project writes into
    // one buffer, never grown and copied, and one small enough to be reused from the heap.
    static std::atomic<size_t> last_size{0};
    TreeWalk walk(true, &app.runtime());
    walk.out.reserve(last_size.load(std::memory_order_relaxed) / 8 * 9);
    if (auto err = walk.run(project)) {
        // The walk goes in sorted order; the error answered is the first one met in listing order.
        auto first = TreeWalk(false).run(project);
        return first ? std::move(*first) : std::move(*err);
    }
    if (walk.before_epoch) return fw::Error(std::string(fw::kJsonErrorPrefix) + kBeforeEpoch);
    last_size.store(walk.out.size(), std::memory_order_relaxed);
    return fw::JsonText{std::move(walk.out)};
}

}  // namespace

void declare_file_tree(fw::CommandTable& t) {
    t.add("get_file_tree", get_file_tree, fw::app_handle, fw::arg<std::string>("projectPath"));
}

}  // namespace corvanta::commands::file_system
