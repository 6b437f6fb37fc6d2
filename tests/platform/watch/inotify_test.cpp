// The inotify watcher where only it can be held still: its thread held at its first report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/watch/watcher.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using corvanta::testing::TempDir;

namespace {

// Creates the file without writing to it. A failed ASSERT leaves only this function, so the
// calling test would go on.
void touch(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ::close(fd);
}

TEST(Watcher, ChangesQueuedWhenReleasedAreStillReported) {
    namespace watch = corvanta::platform::watch;
    TempDir tmp;
    std::mutex m;
    std::condition_variable cv;
    bool go_on = false;
    std::vector<std::string> got;
    // The callback notes the path and then blocks until go_on is set, which holds the watcher's
    // thread at its first report. Waiting gives up the mutex, so the test can look at got
    // meanwhile; once go_on is true, later reports pass straight through.
    auto created = watch::Watcher::create([&](watch::Item item) {
        std::unique_lock<std::mutex> l(m);
        if (auto* c = std::get_if<watch::Change>(&item)) got.push_back(c->paths.front());
        cv.notify_all();
        cv.wait(l, [&] { return go_on; });
    });
    ASSERT_TRUE(created.ok()) << created.error();
    auto watcher = std::move(created).value();
    ASSERT_TRUE(watcher->add(tmp.path.string()).ok());
    touch(tmp.path / "first");
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
    }
    // These changes happen while the thread is held in the callback, so they are still unreported
    // when the release starts.
    for (int i = 0; i < 20; ++i) touch(tmp.path / std::to_string(i));
    // Runs on a second thread so that the test itself can go on and free the held callback, even
    // while the destruction waits for it.
    std::thread release([&] { watcher.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the release has asked the thread to end
    {
        std::lock_guard<std::mutex> l(m);
        go_on = true;
        cv.notify_all();
    }
    release.join();
    // "first" plus the 20 later files, one report each and in the order of creation, so file i is
    // at i + 1. The mutex is not taken, as the watcher is gone after the join.
    ASSERT_EQ(got.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i + 1], (tmp.path / std::to_string(i)).string());
}

}  // namespace
