// The project tree: three levels of a folder, dot-names and node_modules left out, each folder's
// entries with folders first, then by the bytes of their names. One listing per folder and one
// no-follow stat per entry: a link is a leaf with its own size and time, never followed; its
// record ends with "is_link":true, so that the page can say what it is.
//
// A page that shows a huge folder asks for less at a time: `depth` levels (1 to 3), and only
// `count` of the folder's own entries from the `from`-th in the answer's order, so no one answer
// holds the page up. Entries outside that range are neither answered nor walked.
//
// A large project's answer is tens of megabytes, so it is written as JSON text while walking, in
// the shape a node record of name, path, is_directory, children, size and modified has. The
// runtime's workers share the walk wherever the folders fan out: a subfolder goes to a shared
// queue while the queue is short and is walked in place otherwise. Each piece walked apart
// writes a text of its own, marking where the pieces it queued go; the answer is joined from
// them once, in order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
constexpr const char* kBadDepth = "depth must be 1, 2 or 3";
constexpr std::string_view kUnnamed = "?";
constexpr std::string_view kLeftOut = "node_modules";

constexpr int kTreeDepth = 3;
// As opendir opens a folder.
constexpr int kOpenDir = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

struct Dir {
    DIR* d;
    explicit Dir(DIR* d) : d(d) {}
    ~Dir() {
        if (d) ::closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd() const { return ::dirfd(d); }
};

struct Entry {
    size_t name_at = 0, name_len = 0;  // the raw name, NUL-ended in the listing's names
    bool valid = true;                 // the raw name is UTF-8; otherwise it is shown as "?"
    bool is_directory = false;
    bool is_link = false;  // a symbolic link: a leaf, never followed, but said so
    bool picked = true;  // inside the range asked for
    bool stated = true;  // size and time read; else only the kind, from the listing
    uint64_t size = 0;
    EpochTime modified;
};

struct Listing {
    std::vector<Entry> entries;
    std::string names;
    std::string_view raw(const Entry& e) const { return std::string_view(names).substr(e.name_at, e.name_len); }
    std::string_view name(const Entry& e) const { return e.valid ? raw(e) : kUnnamed; }
};

// A folder walked apart from its parent, and what the walk of it wrote.
struct Piece {
    std::shared_ptr<const Dir> parent;  // held open until the folder is opened; none at the root
    std::string raw;                    // the name in the parent (at the root, the path given)
    std::string text, json;             // the path as text, and escaped for a JSON string
    int depth = 0;
    std::string out;
    // Where the pieces this one queued go in its text, in order.
    std::vector<std::pair<size_t, Piece*>> holes;
    std::optional<fw::Error> error;  // the walk of this piece ended there
    bool before_epoch = false;
};

// The pieces not yet taken; ends when it is empty and no piece in hand can add more.
class Queue {
public:
    explicit Queue(size_t walkers) : walkers_(walkers) {}

    // Only while there is a walker for each waiting piece: more would only split the text finer.
    bool wants_more() const { return waiting_.load(std::memory_order_relaxed) < walkers_; }

    Piece& add(Piece piece) {
        std::lock_guard<std::mutex> l(m_);
        Piece& p = pieces_.emplace_back(std::move(piece));
        queue_.push_back(&p);
        waiting_.store(queue_.size(), std::memory_order_relaxed);
        cv_.notify_one();
        return p;
    }
    Piece* take() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return !queue_.empty() || in_hand_ == 0; });
        if (queue_.empty()) return nullptr;
        Piece* p = queue_.front();
        queue_.pop_front();
        waiting_.store(queue_.size(), std::memory_order_relaxed);
        ++in_hand_;
        return p;
    }
    void done(std::exception_ptr thrown) {
        std::lock_guard<std::mutex> l(m_);
        if (thrown && !thrown_) thrown_ = thrown;
        if (--in_hand_ == 0 && queue_.empty()) cv_.notify_all();
    }
    // After the walk: what a walk threw, thrown once for the whole.
    void rethrow() {
        if (thrown_) std::rethrow_exception(thrown_);
    }

private:
    const size_t walkers_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Piece> pieces_;  // a deque: queued pieces stay where their parents point
    std::deque<Piece*> queue_;
    std::atomic<size_t> waiting_{0};
    size_t in_hand_ = 0;
    std::exception_ptr thrown_;
};

// What a call asks for: the levels read, and the range of the folder's own entries answered.
struct Scope {
    int depth = kTreeDepth;
    size_t from = 0;
    size_t count = SIZE_MAX;
    bool ranged() const { return from > 0 || count != SIZE_MAX; }
};

// Folders first, then by the bytes of the shown names.
bool before(const Listing& l, const Entry& a, const Entry& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return l.name(a) < l.name(b);  // char_traits<char>::compare is memcmp: unsigned bytes
}

// Walks pieces one at a time. Without `write` it only meets the errors, in listing order; with a
// queue it hands subfolders to it while it wants more.
class Walker {
public:
    Walker(bool write, bool root_slash, Queue* queue, Scope scope)
        : write_(write), root_slash_(root_slash), queue_(queue), scope_(scope) {}

    void walk(Piece& p) {
        piece_ = &p;
        text_ = std::move(p.text);
        json_ = std::move(p.json);
        const int fd = p.parent ? ::openat(p.parent->fd(), p.raw.c_str(), kOpenDir) : ::open(p.raw.c_str(), kOpenDir);
        p.parent.reset();
        if (fd < 0) p.error = fw::Error(kReadDirFailed + text_ + ": " + os_error(errno));
        else p.error = walk(fd, p.depth);
        piece_ = nullptr;
    }

private:
    // Takes `fd`. `text_` and `json_` hold the folder's path.
    std::optional<fw::Error> walk(int fd, int depth) {
        auto dir = std::make_shared<const Dir>(::fdopendir(fd));
        if (!dir->d) {
            const int e = errno;
            ::close(fd);
            return fw::Error(kReadDirFailed + text_ + ": " + os_error(e));
        }
        Listing& l = listings_[depth];  // one folder per level is open at a time
        // Of a range, only the entries answered need their size and time.
        const bool ranged = depth == 0 && scope_.ranged();
        if (auto err = list(dir->d, l, ranged)) return err;
        if (write_)
            std::stable_sort(l.entries.begin(), l.entries.end(),
                             [&l](const Entry& a, const Entry& b) { return before(l, a, b); });
        if (ranged) {
            pick(l);
            if (auto err = stat_picked(dir->fd(), l)) return err;
        }
        std::string& out = piece_->out;
        if (write_) out += '[';
        const size_t text_len = text_.size(), json_len = json_.size();
        const bool sep = depth > 0 || !root_slash_;
        bool first = true;
        for (const Entry& e : l.entries) {
            if (!e.picked) continue;
            const std::string_view raw = l.raw(e);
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
                if (depth + 1 >= scope_.depth) {
                    if (write_) out += "[]";
                } else if (queue_ && queue_->wants_more()) {
                    Piece& child =
                        queue_->add(Piece{dir, std::string(raw), text_, json_, depth + 1, {}, {}, {}, false});
                    piece_->holes.emplace_back(out.size(), &child);
                } else {
                    const int child = ::openat(dir->fd(), raw.data(), kOpenDir);
                    if (child < 0) return fw::Error(kReadDirFailed + text_ + ": " + os_error(errno));
                    if (auto err = walk(child, depth + 1)) return err;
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
                if (e.modified.sec < 0) piece_->before_epoch = true;
                fw::append_number(out, static_cast<uint64_t>(std::max<int64_t>(e.modified.sec, 0)));
                out += ",\"nanos_since_epoch\":";
                fw::append_number(out, e.modified.nsec);
                out += e.is_link ? "},\"is_link\":true}" : "}}";
            }
        }
        if (write_) out += ']';
        text_.resize(text_len);
        json_.resize(json_len);
        return std::nullopt;
    }

    // Marks the entries inside the range by their place in the answer's order: sorted already
    // when written, else the listing's own order stays, for a walk that meets errors in it.
    void pick(Listing& l) const {
        auto inside = [this](size_t i) { return i >= scope_.from && i - scope_.from < scope_.count; };
        if (write_) {
            for (size_t i = 0; i < l.entries.size(); ++i) l.entries[i].picked = inside(i);
            return;
        }
        std::vector<size_t> order(l.entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&l](size_t a, size_t b) { return before(l, l.entries[a], l.entries[b]); });
        for (size_t i = 0; i < order.size(); ++i) l.entries[order[i]].picked = inside(i);
    }

    static std::optional<fw::Error> stat_picked(int fd, Listing& l) {
        for (Entry& e : l.entries) {
            if (!e.picked || e.stated) continue;
            struct stat st;
            if (::fstatat(fd, l.names.c_str() + e.name_at, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {  // removed since the listing
                    e.picked = false;
                    continue;
                }
                return fw::Error(kReadEntryFailed + os_error(errno));
            }
            e.is_directory = S_ISDIR(st.st_mode);
            e.is_link = S_ISLNK(st.st_mode);
            if (!e.is_directory) e.size = static_cast<uint64_t>(st.st_size);
            e.modified = EpochTime::modified(st);
            e.stated = true;
        }
        return std::nullopt;
    }

    // With `kind_only`, an entry whose kind the listing gives is not stat'ed yet.
    static std::optional<fw::Error> list(DIR* d, Listing& l, bool kind_only) {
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
            Entry n;
            n.name_at = l.names.size();
            n.name_len = raw.size();
            n.valid = valid;
            if (kind_only && e->d_type != DT_UNKNOWN) {
                n.is_directory = e->d_type == DT_DIR;
                n.is_link = e->d_type == DT_LNK;
                n.stated = false;
            } else {
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // removed since the listing
                    return fw::Error(kReadEntryFailed + os_error(errno));
                }
                n.is_directory = S_ISDIR(st.st_mode);
                n.is_link = S_ISLNK(st.st_mode);
                if (!n.is_directory) n.size = static_cast<uint64_t>(st.st_size);
                n.modified = EpochTime::modified(st);
            }
            l.names += raw;
            l.names += '\0';
            l.entries.push_back(n);
        }
    }

    const bool write_;
    const bool root_slash_;
    Queue* const queue_;
    const Scope scope_;
    Piece* piece_ = nullptr;
    std::string text_;  // the current path as text, for error texts
    std::string json_;  // the same, escaped for a JSON string
    std::array<Listing, kTreeDepth> listings_;
};

// The first error in the order of the text: a piece's holes all come before where it ended.
std::optional<fw::Error> first_error(Piece& p) {
    for (auto& [at, child] : p.holes)
        if (auto e = first_error(*child)) return e;
    return std::move(p.error);
}

void join(Piece& p, std::string& out, bool& before_epoch) {
    before_epoch |= p.before_epoch;
    size_t from = 0;
    for (auto& [at, child] : p.holes) {
        out.append(p.out, from, at - from);
        join(*child, out, before_epoch);
        from = at;
    }
    out.append(p.out, from);
    std::string().swap(p.out);
}

class TreeWalk {
public:
    // Without `write`, the walk only meets the errors, in listing order. With `runtime`, its
    // workers share the walk.
    TreeWalk(bool write, Scope scope, fw::Runtime* runtime = nullptr)
        : write_(write), scope_(scope), runtime_(runtime) {}

    std::optional<fw::Error> run(const std::string& folder) {
        const bool root_slash = !folder.empty() && folder.back() == '/';
        Piece root;
        root.raw = folder;
        root.text = lossy_utf8(folder);
        if (write_) fw::append_json_chars(root.json, root.text);
        if (!write_ || !runtime_) {
            Walker(write_, root_slash, nullptr, scope_).walk(root);
            if (root.error) return std::move(root.error);
            out += root.out;
            before_epoch = root.before_epoch;
            return std::nullopt;
        }
        const unsigned walkers = std::max(1u, std::thread::hardware_concurrency());
        Queue queue(walkers);
        Piece& top = queue.add(std::move(root));
        runtime_->share(walkers, walkers - 1, [&](size_t) {
            Walker w(true, root_slash, walkers > 1 ? &queue : nullptr, scope_);
            while (Piece* p = queue.take()) {
                std::exception_ptr thrown;
                try {
                    w.walk(*p);
                } catch (...) {
                    thrown = std::current_exception();
                }
                queue.done(thrown);
            }
        });
        queue.rethrow();
        if (auto err = first_error(top)) return err;
        join(top, out, before_epoch);
        return std::nullopt;
    }

    std::string out;
    bool before_epoch = false;  // such a time cannot be written: the answer is an error

private:
    bool write_;
    Scope scope_;
    fw::Runtime* runtime_;
};

fw::Result<fw::JsonText> get_file_tree(fw::App& app, std::string project, std::optional<uint64_t> depth,
                                       std::optional<uint64_t> from, std::optional<uint64_t> count) {
    Scope scope;
    if (depth) {
        if (*depth < 1 || *depth > static_cast<uint64_t>(kTreeDepth)) return fw::Error(kBadDepth);
        scope.depth = static_cast<int>(*depth);
    }
    if (from) scope.from = static_cast<size_t>(*from);
    if (count) scope.count = static_cast<size_t>(*count);
    struct stat st;
    if (::stat(project.c_str(), &st) != 0) {
        print_line(kNoProject + project);
        return fw::JsonText{"[]", {}, {}};
    }
    // Room for the last answer and an eighth more: a refresh of the same project writes into
    // one buffer, never grown and copied, and one small enough to be reused from the heap.
    static std::atomic<size_t> last_size{0};
    TreeWalk walk(true, scope, &app.runtime());
    walk.out.reserve(last_size.load(std::memory_order_relaxed) / 8 * 9);
    if (auto err = walk.run(project)) {
        // The walk goes in sorted order; the error answered is the first one met in listing order.
        auto first = TreeWalk(false, scope).run(project);
        return first ? std::move(*first) : std::move(*err);
    }
    if (walk.before_epoch) return fw::Error(std::string(fw::kJsonErrorPrefix) + kBeforeEpoch);
    if (!scope.ranged()) last_size.store(walk.out.size(), std::memory_order_relaxed);
    return fw::JsonText{std::move(walk.out), {}, {}};
}

}  // namespace

void declare_file_tree(fw::CommandTable& t) {
    t.add("get_file_tree", get_file_tree, fw::app_handle, fw::arg<std::string>("projectPath"),
          fw::arg<std::optional<uint64_t>>("depth"), fw::arg<std::optional<uint64_t>>("from"),
          fw::arg<std::optional<uint64_t>>("count"));
}

}  // namespace corvanta::commands::file_system
