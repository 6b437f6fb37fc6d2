#include <gtest/gtest.h>

#include "utils/secret.h"
#include "utils/text.h"

namespace corvanta {
namespace {

TEST(Text, TrimAndCompareWithoutCase) {
    EXPECT_EQ(trim(" \tchunked\t "), "chunked");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("\r\nx\n", " \t"), "\r\nx\n");  // only the set given goes
    EXPECT_EQ(trim("\f x \v", " \t\n\r\f\v"), "x");
    EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(iequals("Content-Length", "Content-Lengt"));
    EXPECT_FALSE(iequals("a", "\xc3\xa4"));
}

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
