// The one background thread that stream callbacks hand slow work to.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/audio/device.h"

namespace audio = corvanta::audio;
using namespace std::chrono_literals;

namespace {

// What ran, in order, and on which thread.
struct Ran {
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void add(int i) {
        std::lock_guard<std::mutex> l(m);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
    }
};

// Resolves once every task handed off before it has run.
std::future<void> drained() {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    audio::hand_off([done] { done->set_value(); });
    return f;
}

}  // namespace

TEST(HandOff, RunsInOrderOnOneOtherThreadWithoutWaitingForTheTask) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    Ran ran;
    audio::hand_off([gate] { gate.wait(); });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) audio::hand_off([&ran, i] { ran.add(i); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a blocked task held up the caller";
    release.set_value();
    ASSERT_EQ(drained().wait_for(10s), std::future_status::ready);
    std::vector<int> want(100);
    for (int i = 0; i < 100; ++i) want[i] = i;
    EXPECT_EQ(ran.order, want);
    for (auto id : ran.threads) {
        EXPECT_EQ(id, ran.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(HandOff, AThrowingTaskDoesNotStopTheOnesAfterIt) {
    Ran ran;
    audio::hand_off([] { throw std::runtime_error("late log line failed"); });
    audio::hand_off([&ran] { ran.add(1); });
    ASSERT_EQ(drained().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran.order, std::vector<int>{1});
}

// Each test runs in a process of its own, so this one may end the thread for good.
TEST(HandOff, StopRunsWhatIsQueuedThenDropsLaterTasks) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    Ran ran;
    audio::hand_off([gate] { gate.wait(); });
    audio::hand_off([&ran] { ran.add(1); });
    std::thread stopper([] { audio::stop_hand_off(); });
    std::this_thread::sleep_for(50ms);
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.order, std::vector<int>{1});
    audio::hand_off([&ran] { ran.add(2); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran.order, std::vector<int>{1});
}
