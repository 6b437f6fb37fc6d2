/*
 * Checks the 128-bit SipHash against fixed vectors, and the perfect hash on random key sets of 1
 * to 200 names. build_phf turns the keys into a layout, and phf_slot, given that layout's hash key
 * and displacements, must lead each key back to the slot where layout.order lists it.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "assets/phf.h"
#include "assets/siphash.h"

using namespace corvanta::assets;

TEST(PerfectHash, SipHash128ReferenceVectors) {
    // SipHash-2-4 with the 128-bit output, key 00..0f, messages "" and "\0".
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    const Hash128 empty = siphash128<2, 4>(k0, k1, "");
    EXPECT_EQ(empty.low, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(empty.high, 0x930255c71472f66dULL);
    // The explicit length keeps the NUL byte; a view made from the bare literal would stop at it
    // and be empty.
    const Hash128 one = siphash128<2, 4>(k0, k1, std::string_view("\0", 1));
    EXPECT_EQ(one.low, 0x44af996bd8c187daULL);
    EXPECT_EQ(one.high, 0x45fc229b11597634ULL);
}

TEST(PerfectHash, EveryKeyGetsItsOwnSlot) {
    std::mt19937 rng(7);
    for (std::size_t n : {1u, 2u, 5u, 23u, 200u}) {
        std::vector<std::string> keys;
        std::set<std::string> seen;
        while (keys.size() < n) {
            std::string k = "/" + std::to_string(rng()) + ".js";
            if (seen.insert(k).second) keys.push_back(k);
        }
        const PhfLayout layout = build_phf(keys);
        // One displacement for every started group of 5 keys: 23 keys give (23 + 4) / 5 = 5.
        EXPECT_EQ(layout.displacements.size(), (n + 4) / 5);
        std::set<std::size_t> used(layout.order.begin(), layout.order.end());
        EXPECT_EQ(used.size(), n);
        for (std::size_t slot = 0; slot < n; ++slot) {
            auto s = phf_slot(keys[layout.order[slot]], layout.hash_key, layout.displacements,
                              static_cast<std::uint32_t>(n));
            ASSERT_TRUE(s);
            EXPECT_EQ(*s, slot);
        }
    }
    EXPECT_FALSE(phf_slot("/x", 1, {}, 0));
}
