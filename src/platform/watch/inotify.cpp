#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/watch/watcher.h"
#include "utils/os_error.h"
#include "utils/utf8.h"

namespace corvanta::platform::watch {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                           IN_DELETE | IN_DELETE_SELF;

std::string join(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool is_below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) cwd = buf;
    if (path.empty()) return cwd;
    return join(cwd, path.c_str());
}

struct Watcher::Impl {
    struct Entry {
        std::string path;   // the folder as watched: the paths reported below it start with it
        bool root = false;  // a folder passed to add(): its own move or deletion is reported
        bool tree = false;  // every entry is reported and every subfolder watched
        // Files watched alone in this folder: name -> the paths they were watched by.
        std::map<std::string, std::vector<std::string>> files;
    };

    int ifd = -1, wake = -1;
    Handler handler;
    std::mutex m;
    std::map<int, Entry> wds;
    std::thread th;

    ~Impl() {
        if (th.joinable()) {
            uint64_t one = 1;
            ssize_t n = ::write(wake, &one, sizeof one);
            (void)n;
            th.join();
        }
        if (ifd >= 0) ::close(ifd);
        if (wake >= 0) ::close(wake);
    }

    // Caller holds m. One watch per folder: inotify answers the same descriptor for a folder
    // watched again, so its entry gathers every role it was watched in.
    std::variant<std::monostate, Failure> watch_folder(const std::string& path, bool root) {
        int wd = ::inotify_add_watch(ifd, path.c_str(), kMask);
        if (wd < 0) return Failure{errno, {}, {path}};
        Entry& e = wds[wd];
        if (!e.tree) e.path = path;
        e.tree = true;
        e.root = e.root || root;
        return std::monostate{};
    }

    // Caller holds m. A file is watched by name in its folder: an editor that saves by renaming
    // a new file over it replaces its inode, and a watch of the inode would end there.
    std::variant<std::monostate, Failure> watch_file(const std::string& file, const std::string& reported) {
        size_t slash = file.rfind('/');  // absolute, so there is one
        std::string dir = slash == 0 ? "/" : file.substr(0, slash);
        int wd = ::inotify_add_watch(ifd, dir.c_str(), kMask);
        if (wd < 0) return Failure{0, kParentNotOpened, {reported}};
        Entry& e = wds[wd];
        if (e.path.empty()) e.path = dir;
        auto& paths = e.files[file.substr(slash + 1)];
        if (std::find(paths.begin(), paths.end(), reported) == paths.end()) paths.push_back(reported);
        return std::monostate{};
    }

    // A folder and every folder below it; links are never followed. With `found`, every entry
    // met is reported as created (it appeared before its folder's watch could see it).
    std::variant<std::monostate, Failure> watch_tree(const std::string& dir, bool root, std::vector<Item>* found) {
        auto r = watch_folder(dir, root);
        if (auto* f = std::get_if<Failure>(&r)) {
            // Below the root a folder may vanish or be closed to us: go on without it.
            if (!root && (f->os_code == ENOENT || f->os_code == EACCES || f->os_code == ENOTDIR))
                return std::monostate{};
            return r;
        }
        DIR* d = ::opendir(dir.c_str());
        if (!d) return std::monostate{};
        std::vector<std::string> subdirs;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
            std::string child = join(dir, e->d_name);
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = ::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (found) found->push_back(Change{Kind::Create, {child}});
            if (is_dir) subdirs.push_back(std::move(child));
        }
        ::closedir(d);
        for (auto& s : subdirs) {
            auto sr = watch_tree(s, false, found);
            if (std::holds_alternative<Failure>(sr)) return sr;
        }
        return std::monostate{};
    }

    // Caller holds m. A folder moved away takes its watches (and those below) with it; files
    // watched alone in them stay watched, as a watched folder moved away does.
    void unwatch_tree(const std::string& dir) {
        for (auto it = wds.begin(); it != wds.end();) {
            Entry& e = it->second;
            if (e.root || !e.tree || (e.path != dir && !is_below(e.path, dir))) {
                ++it;
            } else if (!e.files.empty()) {
                e.tree = false;
                ++it;
            } else {
                ::inotify_rm_watch(ifd, it->first);
                it = wds.erase(it);
            }
        }
    }

    void handle(const inotify_event* ev, std::vector<Item>& out) {
        if (ev->mask & IN_Q_OVERFLOW) return;
        auto it = wds.find(ev->wd);
        if (it == wds.end()) return;
        if (ev->mask & IN_IGNORED) {
            wds.erase(it);
            return;
        }
        const Entry& entry = it->second;
        const bool tree = entry.tree;
        // Once for the folder's tree and once for each path a file was watched by.
        std::vector<std::string> paths;
        if (ev->len) {
            if (tree) paths.push_back(join(entry.path, ev->name));
            if (auto f = entry.files.find(ev->name); f != entry.files.end())
                for (const auto& p : f->second)
                    if (paths.empty() || p != paths.front()) paths.push_back(p);
        } else if (tree && (entry.root || !(ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)))) {
            // A folder watched only for its files says nothing of itself, and a subfolder's own
            // deletion or move is reported by its parent, under its name.
            paths.push_back(entry.path);
        }
        if (paths.empty()) return;
        Kind kind = Kind::Other;
        if (ev->mask & IN_CREATE) kind = Kind::Create;
        else if (ev->mask & (IN_DELETE | IN_DELETE_SELF)) kind = Kind::Remove;
        else if (ev->mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) kind = Kind::Modify;
        for (auto& p : paths) out.push_back(Change{kind, {p}});
        const std::string path = paths.front();
        if (tree && (ev->mask & IN_ISDIR)) {
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                auto r = watch_tree(path, false, &out);
                if (auto* f = std::get_if<Failure>(&r)) out.push_back(std::move(*f));
            } else if (ev->mask & IN_MOVED_FROM) {
                unwatch_tree(path);
            }
        }
    }

    void run() {
        alignas(inotify_event) char buf[16 * 1024];
        pollfd fds[2] = {{ifd, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                handler(Failure{errno, {}, {}});
                return;
            }
            // Stopping, the changes already queued are still handed over (and no later ones):
            // each was made before the stop was asked for.
            const bool stopping = fds[1].revents != 0;
            size_t budget = SIZE_MAX;
            if (stopping) {
                int queued = 0;
                budget = ::ioctl(ifd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
            } else if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            std::vector<Item> out;
            while (budget > 0) {
                ssize_t n = ::read(ifd, buf, sizeof buf);
                if (n <= 0) {
                    if (n < 0 && errno != EAGAIN && errno != EINTR) out.push_back(Failure{errno, {}, {}});
                    break;
                }
                budget -= std::min(budget, static_cast<size_t>(n));
                std::lock_guard<std::mutex> l(m);
                for (char* p = buf; p < buf + n;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    handle(ev, out);
                    p += sizeof(inotify_event) + ev->len;
                }
            }
            for (auto& item : out) handler(std::move(item));
            if (stopping) return;
        }
    }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() = default;

std::string failure_text(const Failure& f) {
    std::string s = f.os_code ? os_error(f.os_code) : f.text;
    if (!f.paths.empty()) {
        s += " about [";
        for (size_t i = 0; i < f.paths.size(); ++i) {
            if (i) s += ", ";
            s += "\"" + lossy_utf8(f.paths[i]) + "\"";
        }
        s += "]";
    }
    return s;
}

namespace {
fw::Error error_of(const Failure& f) { return fw::Error(failure_text(f)); }
fw::Result<void> result_of(std::variant<std::monostate, Failure> r) {
    if (auto* f = std::get_if<Failure>(&r)) return error_of(*f);
    return fw::Ok();
}
}  // namespace

fw::Result<std::unique_ptr<Watcher>> Watcher::create(Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->ifd < 0) return error_of(Failure{errno, {}, {}});
    impl->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake < 0) return error_of(Failure{errno, {}, {}});
    Impl* raw = impl.get();
    try {
        impl->th = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return error_of(Failure{e.code().value(), {}, {}});
    }
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

fw::Result<void> Watcher::add(const std::string& path) {
    std::string abs = absolute_path(path);
    struct stat st;
    if (::stat(abs.c_str(), &st) != 0) return error_of(Failure{errno, {}, {abs}});
    std::lock_guard<std::mutex> l(impl_->m);
    if (S_ISDIR(st.st_mode)) return result_of(impl_->watch_tree(abs, true, nullptr));
    if (S_ISREG(st.st_mode)) {
        auto r = impl_->watch_file(abs, abs);
        // A link is watched by name too; what it points to, under the link's path.
        struct stat lst;
        char* target = nullptr;
        if (std::holds_alternative<std::monostate>(r) && ::lstat(abs.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
            (target = ::realpath(abs.c_str(), nullptr))) {
            r = impl_->watch_file(target, abs);
            std::free(target);
        }
        return result_of(std::move(r));
    }
    return error_of(Failure{0, kNotFileOrFolder, {}});
}

}  // namespace corvanta::platform::watch
