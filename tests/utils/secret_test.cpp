#include <gtest/gtest.h>

#include <string>

#include "utils/secret.h"

namespace corvanta {
namespace {

TEST(Secret, KeysAreFreshHex) {
    const std::string a = random_key(), b = random_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

TEST(Secret, SameSecret) {
    EXPECT_TRUE(same_secret("abc", "abc"));
    for (const char* other : {"abd", "ab", "abcd", ""}) EXPECT_FALSE(same_secret("abc", other)) << other;
}

}  // namespace
}  // namespace corvanta
