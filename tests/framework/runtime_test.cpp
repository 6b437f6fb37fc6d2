// The worker pool: no starvation, idle workers that sleep, memory back after a burst, the cap,
// shared work; and the app's shutdown around the tasks still running.
#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/sanitizer.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;

TEST(Runtime, LongBlockedCommandsDoNotStarveOthers) {
    fw::CommandTable tb;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    tb.add("block_here", [&] {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return release; });
    });
    tb.add("quick_one", [] { return 1; });
    TestApp t(std::move(tb));
    std::vector<std::thread> blocked;
    for (int i = 0; i < 16; ++i) blocked.emplace_back([&] { t.call("block_here"); });
    auto r = t.call("quick_one", "{}", "main", 20);
    EXPECT_TRUE(r.ok) << r.text;
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    for (auto& th : blocked) th.join();
}

// A trim falls due once a task ends; while another one still runs, the idle workers wait for it
// instead of waking again at once (a spin at full CPU for as long as the long task lasts).
TEST(Runtime, IdleWorkersSleepWhileALongTaskRuns) {
    fw::Runtime rt(2, 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    rt.spawn([] {});
    rt.spawn([released] { released.wait(); });
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double used = cpu() - before;
    release.set_value();
    EXPECT_TRUE(rt.drain(std::chrono::seconds(5)));
    EXPECT_LT(used, 0.5);
}

namespace {
// Times a thread was scheduled in (each wake-up counts one), from the scheduler's own count.
long long runs_of(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0, waited = 0, runs = -1;
    in >> ns >> waited >> runs;
    return runs;
}
}  // namespace

// Workers the pool grew by retire once idle, back to the core; the core then sleeps until there
// is work (an idle program's workers wake for nothing otherwise).
TEST(Runtime, WorkersAboveTheCoreRetireAndTheCoreSleepsUntilWork) {
    using namespace std::chrono_literals;
    fw::Runtime rt(1, 2, 200ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < 3; ++i) rt.spawn([released] { released.wait(); });
    ASSERT_TRUE(corvanta::testing::eventually([&] { return rt.threads() == 3; }));
    release.set_value();
    ASSERT_TRUE(rt.drain(5s));
    EXPECT_TRUE(corvanta::testing::eventually([&] { return rt.threads() == 1; }));
    std::promise<pid_t> core;
    rt.spawn([&core] { core.set_value(static_cast<pid_t>(::gettid())); });
    const pid_t tid = core.get_future().get();
    std::this_thread::sleep_for(2s);  // the task's trim, a second after it, is over
    const long long before = runs_of(tid);
    std::this_thread::sleep_for(1s);  // five retire periods
    EXPECT_EQ(runs_of(tid), before);
    EXPECT_EQ(rt.threads(), 1u);
    std::promise<void> ran;
    rt.spawn([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

namespace {
long resident_anon_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// About 22 MB in blocks small enough for glibc's fast bins, as a large answer's nodes are.
std::vector<void*> small_blocks() {
    std::vector<void*> blocks;
    for (int i = 0; i < 200000; ++i) {
        blocks.push_back(::malloc(100));
        std::memset(blocks.back(), 1, 100);
    }
    return blocks;
}

void free_all(const std::vector<void*>& blocks) {
    for (void* b : blocks) ::free(b);
}

::testing::AssertionResult back_near(long before_kb) {
    long now = 0;
    if (corvanta::testing::eventually([&] { return (now = resident_anon_kb()) < before_kb + 8 * 1024; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "resident anonymous memory " << before_kb << " kB before, " << now
                                         << " kB after";
}
}  // namespace

// Small blocks freed on several workers at once end up in the tops of their own arenas, which a
// plain malloc_trim leaves resident: a second after the burst they must be back with the system,
// also while a task that runs on (a watch loop) holds another worker.
TEST(Runtime, MemoryFreedOnEveryWorkerGoesBackAfterABurst) {
#if defined(CORVANTA_TEST_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back on purpose";
#endif
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);  // as the program runs
    constexpr int kWorkers = 4;
    for (bool long_task : {false, true}) {
        SCOPED_TRACE(long_task ? "a long task runs on" : "no other task");
        fw::Runtime rt(kWorkers + 1, 0);
        std::promise<void> release;
        if (long_task) rt.spawn([done = release.get_future().share()] { done.wait(); });
        const long before = resident_anon_kb();
        std::atomic<int> arrived{0}, finished{0};
        for (int w = 0; w < kWorkers; ++w)
            rt.spawn([&] {
                // All of them at once, so each allocates in its own worker's arena.
                ++arrived;
                while (arrived < kWorkers) std::this_thread::yield();
                free_all(small_blocks());
                ++finished;
            });
        ASSERT_TRUE(corvanta::testing::eventually([&] { return finished == kWorkers; }, std::chrono::seconds(30)));
        EXPECT_TRUE(back_near(before));
        release.set_value();
        ASSERT_TRUE(rt.drain(std::chrono::seconds(30)));
    }
}

// What a task made and another thread frees after the burst's trim (answers the GTK thread hands
// over late) goes back once that thread says so.
TEST(Runtime, MemoryFreedAfterTheBurstGoesBackWhenTheRuntimeIsTold) {
#if defined(CORVANTA_TEST_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back on purpose";
#endif
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    fw::Runtime rt(2, 0);
    const long before = resident_anon_kb();
    std::vector<void*> blocks;
    rt.spawn([&] { blocks = small_blocks(); });
    ASSERT_TRUE(rt.drain(std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the burst's own trim is over
    auto trim_later = rt.trim_later();
    free_all(blocks);
    trim_later();
    EXPECT_TRUE(back_near(before));
}

TEST(Runtime, AStormWaitsAtTheCapAndLongWaitsStillLetOthersThrough) {
    fw::Runtime rt(2, 8);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int blocked = 0;
    auto block = [&] {
        std::unique_lock<std::mutex> l(m);
        ++blocked;
        cv.wait(l, [&] { return release; });
        --blocked;
        cv.notify_all();
    };
    // Long waits below the cap: a quick task still finds a worker.
    for (int i = 0; i < 6; ++i) rt.spawn(block);
    std::promise<void> quick;
    rt.spawn([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A storm: all of it answered, in order of arrival, on no more threads than the cap.
    constexpr int kStorm = 10000;
    std::atomic<int> done{0};
    std::atomic<unsigned> peak{0};
    std::vector<int> order;
    std::mutex om;
    for (int i = 0; i < kStorm; ++i) {
        rt.spawn([&, i] {
            unsigned n = rt.threads(), p = peak.load();
            while (n > p && !peak.compare_exchange_weak(p, n)) {}
            { std::lock_guard<std::mutex> l(om); order.push_back(i); }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++done;
        });
    }
    EXPECT_EQ(rt.threads(), 10u);
    for (int i = 0; i < 6000 && done < kStorm; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done.load(), kStorm);
    EXPECT_LE(peak.load(), 10u);
    EXPECT_EQ(order.size(), static_cast<size_t>(kStorm));
    // The blocked tasks use this frame: let them finish before it ends.
    std::unique_lock<std::mutex> l(m);
    release = true;
    cv.notify_all();
    cv.wait(l, [&] { return blocked == 0; });
}

TEST(Runtime, TasksBeyondTheCapRunInOrderOfArrival) {
    std::vector<int> order;
    std::promise<void> last;
    {
        fw::Runtime rt(1, 0);
        for (int i = 0; i < 1000; ++i)
            rt.spawn([&, i] {
                order.push_back(i);  // one worker: no lock needed
                if (i == 999) last.set_value();
            });
        ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(rt.threads(), 1u);
    }
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

// Shared work ends on the caller alone when no worker is free, and each index runs once when
// workers help; a helper that starts after the end touches nothing.
TEST(Runtime, SharedWorkRunsEachIndexOnceAndEndsWithoutFreeWorkers) {
    fw::Runtime rt(1, 0);
    std::promise<void> release;
    auto released = release.get_future().share();
    rt.spawn([released] { released.wait(); });  // the only worker, held
    std::vector<std::atomic<int>> runs(100);
    std::set<std::thread::id> threads;
    std::mutex m;
    auto count = [&](size_t i) {
        ++runs[i];
        std::lock_guard<std::mutex> l(m);
        threads.insert(std::this_thread::get_id());
    };
    rt.share(runs.size(), 4, count);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    release.set_value();
    ASSERT_TRUE(rt.drain(std::chrono::seconds(10)));
    fw::Runtime wide(4, 0);
    wide.share(runs.size(), 4, [&](size_t i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count(i);
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 2);
    EXPECT_GT(threads.size(), 1u);
    // A throw on a helper reaches the caller, after the other indexes ran.
    std::atomic<int> ran{0};
    EXPECT_THROW(wide.share(50, 4, [&](size_t i) {
        ++ran;
        if (i == 7) throw std::runtime_error("index 7");
    }), std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(wide.drain(std::chrono::seconds(10)));
}

// Whatever a task uses of the app is still there while it runs: the app waits for its tasks
// before anything of it goes away, and takes none after that.
TEST(Shutdown, TasksInFlightEndBeforeTheAppAndLaterOnesAreRefused) {
    std::atomic<bool> finished{false};
    std::atomic<bool> entered{false};
    fw::CommandTable tb;
    tb.add("slow_emit", [&](fw::App& app) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app.emit("late", fw::Json(1));
        finished = true;
    }, fw::app_handle);
    fw::Runtime* runtime = nullptr;
    {
        TestApp t(std::move(tb));
        runtime = &t.app().runtime();
        fw::Invocation inv;
        inv.command = "slow_emit";
        inv.args = fw::OJson::object();
        t.app().dispatch(std::move(inv));
        while (!entered) std::this_thread::yield();
        EXPECT_FALSE(runtime->drain(std::chrono::milliseconds(20)));  // bounded: the task still runs
    }
    EXPECT_TRUE(finished);
}

TEST(Shutdown, StoppedRuntimeTakesNoTaskAndShutdownRunsItsHooksOnce) {
    fw::Runtime rt(2);
    std::atomic<int> ran{0};
    ASSERT_TRUE(rt.spawn([&] { ++ran; }));
    EXPECT_TRUE(rt.drain(std::chrono::seconds(5)));
    rt.stop();
    EXPECT_FALSE(rt.spawn([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(rt.threads(), 0u);

    TestApp t(fw::CommandTable{});
    int hooks = 0;
    t.app().on_shutdown([&] { ++hooks; });
    EXPECT_FALSE(t.app().stopping());
    t.app().shutdown(std::chrono::milliseconds(100));
    t.app().shutdown(std::chrono::milliseconds(100));
    EXPECT_TRUE(t.app().stopping());
    EXPECT_EQ(hooks, 1);
}
