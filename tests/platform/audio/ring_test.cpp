/*
 * Exercises the sample ring through its producer and consumer ends. One test stays on a single
 * thread to fix what a full ring keeps, and the other runs the ends on two threads and demands the
 * samples in order.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/audio/ring.h"

namespace audio = corvanta::audio;

TEST(Ring, FullRingDropsTheNewestAndKeepsOrderAcrossTheWrap) {
    auto [prod, cons] = audio::make_ring(4);
    const float first[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(prod.push_slice(first, 6), 4u);  // 5 and 6 dropped
    float out[4];
    ASSERT_EQ(cons.pop_slice(out, 3), 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    const float second[] = {7, 8, 9, 10};
    // One sample is still queued after the three pops, so three of the four places are free.
    EXPECT_EQ(prod.push_slice(second, 4), 3u);  // 10 dropped, the older samples stay
    ASSERT_EQ(cons.occupied_len(), 4u);
    ASSERT_EQ(cons.pop_slice(out, 10), 4u);
    EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{4, 7, 8, 9}));
    EXPECT_FALSE(cons.pop(out[0]));
}

TEST(Ring, TwoThreadsLoseNothingWhileThereIsRoom) {
    auto [prod, cons] = audio::make_ring(257);
    constexpr int kCount = 200000;
    std::thread producer([p = prod]() mutable {
        // i advances only when push succeeds, so a full ring means a retry.
        for (int i = 0; i < kCount;)
            if (p.push(static_cast<float>(i))) ++i;
    });
    int expected = 0;
    float buf[64];
    while (expected < kCount) {
        size_t n = cons.pop_slice(buf, 64);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], static_cast<float>(expected++));
    }
    producer.join();
}
