// File watching: each start's watcher stays in the module's registry until stop releases them
// all. A watcher owns the only sender of its channel; released, it closes the channel, and its
// loop forwards what was queued, says so and ends.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/clock.h"
#include "commands/file_system.h"
#include "commands/file_system/areas.h"
#include "framework/app.h"
#include "platform/watch/watcher.h"
#include "utils/stdout_line.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {

namespace {

namespace watch = platform::watch;

constexpr const char* kStarting = "[FileSystem] Starting file watching for ";
constexpr const char* kStartingTail = " paths";
constexpr const char* kSkipping = "[FileSystem] \u26a0\ufe0f  Path does not exist, skipping: ";
constexpr const char* kWatching = "[FileSystem] \u2705 Watching: ";
constexpr const char* kStopping = "[FileSystem] Stopping file watching";
constexpr const char* kStopped = "[FileSystem] File watching stopped";
constexpr const char* kEventLine = "[FileSystem] File event: ";
constexpr const char* kCreateFailed = "Failed to create file watcher: ";
constexpr const char* kWatchFailed = "Failed to watch path ";

// Unbounded, first in first out; closed when its sender is released.
class Channel {
public:
    void push(watch::Item item) {
        std::lock_guard<std::mutex> l(m_);
        q_.push_back(std::move(item));
        cv_.notify_one();
    }
    // Closing leaves queued items in place; it only lets receive report the end once they are
    // gone.
    void close() {
        std::lock_guard<std::mutex> l(m_);
        closed_ = true;
        cv_.notify_one();
    }
    // The next item; none once closed and drained.
    std::optional<watch::Item> receive() {
        std::unique_lock<std::mutex> l(m_);
        // The condition is tested before sleeping and after each wake-up, so an item pushed before
        // the wait began is not missed and a spurious wake-up does no harm.
        cv_.wait(l, [&] { return closed_ || !q_.empty(); });
        // An empty queue here means the channel is closed. With two items queued at closing time,
        // two calls return them and the third returns none.
        if (q_.empty()) return std::nullopt;
        auto item = std::move(q_.front());
        q_.pop_front();
        return item;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<watch::Item> q_;
    bool closed_ = false;
};

// Closes the channel on destruction. Copying is deleted because a second Sender would close the
// channel while the first was still in use; owners share one through a shared_ptr instead.
struct Sender {
    explicit Sender(std::shared_ptr<Channel> c) : ch(std::move(c)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { ch->close(); }
    std::shared_ptr<Channel> ch;
};

// Watchers and their loops; releasing a watcher waits until its loop has ended.
class WatchRegistry {
public:
    struct Entry {
        std::unique_ptr<watch::Watcher> watcher;
        std::shared_future<void> loop_done;
    };
    ~WatchRegistry() { release_all(); }
    void add(Entry e) {
        std::lock_guard<std::mutex> l(m_);
        entries_.push_back(std::move(e));
    }
    // Takes the entries out under the lock and waits without it, so add is not held up by a loop
    // that is still draining. Calling it again with nothing registered returns at once.
    void release_all() {
        std::vector<Entry> gone;
        {
            std::lock_guard<std::mutex> l(m_);
            gone.swap(entries_);
        }
        // All watchers are released before the first wait, so the loops wind down side by side
        // instead of one after another.
        for (auto& e : gone) e.watcher.reset();
        for (auto& e : gone) e.loop_done.wait();
    }

private:
    std::mutex m_;
    std::vector<Entry> entries_;
};

std::shared_ptr<WatchRegistry> registry_of(fw::App& app) {
    // The registry is read back from the app instead of returning the one just made, so the caller
    // gets the instance the app holds.
    app.manage(std::make_shared<WatchRegistry>(), "FileWatchRegistry");
    return app.try_state<WatchRegistry>();
}

// Null stands for a kind that is not reported; the loop drops such changes.
const char* event_type_of(watch::Kind k) {
    switch (k) {
        case watch::Kind::Create: return "created";
        case watch::Kind::Modify: return "modified";
        case watch::Kind::Remove: return "deleted";
        default: return nullptr;
    }
}

void file_watch_loop(Channel& ch, fw::App& app) {
    while (auto item = ch.receive()) {
        // The time is taken when the item leaves the queue, so a change that waited there carries
        // the later time.
        uint64_t now = clock::unix_seconds();
        // Items that are not a change, and changes without a path, are passed over without ending
        // the loop.
        auto* change = std::get_if<watch::Change>(&*item);
        if (!change || change->paths.empty()) continue;
        const char* type = event_type_of(change->kind);
        if (!type) continue;
        // Only the first path is reported: a change that lists two paths still gives one event.
        FileChangeEvent ev{lossy_utf8(change->paths.front()), type, now};
        print_line(kEventLine + ev.event_type + " - " + ev.path);
        app.emit(kFileChangedEvent, ev);
    }
    print_line(kStopped);
}

// Builds the watcher, adds the paths, then starts the loop; changes seen before the loop runs wait
// in the channel. If every path is missing, the start still succeeds with a watcher that has
// nothing added.
fw::Result<bool> start_file_watching(fw::App& app, std::vector<std::string> paths) {
    print_line(kStarting + std::to_string(paths.size()) + kStartingTail);
    auto ch = std::make_shared<Channel>();
    auto sender = std::make_shared<Sender>(ch);
    auto created = watch::Watcher::create([sender](watch::Item item) { sender->ch->push(std::move(item)); });
    // From here the callback's share is the one that keeps the sender alive, so the channel closes
    // when the watcher lets go of its callback.
    sender.reset();
    if (!created) return fw::Error(kCreateFailed + created.error());
    auto watcher = std::move(created).value();
    for (const auto& p : paths) {
        struct stat st;
        // Any failure of stat counts as missing, including a dangling symbolic link or a parent
        // folder that may not be searched.
        if (::stat(p.c_str(), &st) != 0) {
            print_line(kSkipping + p);
            continue;
        }
        auto r = watcher->add(p);
        // One path that exists but cannot be added fails the whole start. The local watcher is
        // released on return and no loop has been started yet.
        if (!r) return fw::Error(kWatchFailed + p + ": " + r.error());
        print_line(kWatching + p);
    }
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> loop_done = done->get_future().share();
    // The loop shares the channel, so it can drain it after the watcher is gone. It holds the app
    // by reference, so the app must outlive the loop.
    app.runtime().spawn([ch, &app, done] {
        try {
            file_watch_loop(*ch, app);
        } catch (...) {
            // The loop ends either way; stop must never wait for it in vain.
        }
        // Kept after the last use of the app, so whoever waited on loop_done knows the loop no
        // longer touches it.
        done->set_value();
    });
    registry_of(app)->add({std::move(watcher), std::move(loop_done)});
    return true;
}

bool stop_file_watching(fw::App& app) {
    print_line(kStopping);
    // Without a registry nothing was ever started, and stopping still answers true.
    if (auto reg = app.try_state<WatchRegistry>()) reg->release_all();
    return true;
}

}  // namespace

void declare_watching(fw::CommandTable& t) {
    t.add("start_file_watching", start_file_watching, fw::app_handle, fw::arg<std::vector<std::string>>("paths"));
    t.add("stop_file_watching", stop_file_watching, fw::app_handle);
}

}  // namespace corvanta::commands::file_system
