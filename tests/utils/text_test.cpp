#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvanta
