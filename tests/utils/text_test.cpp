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

// Protocol names fold ASCII only: a byte of a UTF-8 sequence is never changed, whatever the locale.
TEST(Text, LowerCaseIsAsciiOnly) {
    EXPECT_EQ(ascii_lower("Content-TYPE: Text/HTML; Charset=UTF-8"), "content-type: text/html; charset=utf-8");
    EXPECT_EQ(ascii_lower("\xc3\x84@[`{Z"), "\xc3\x84@[`{z");
    EXPECT_TRUE(iequals("\xc3\x84", "\xc3\x84"));
    EXPECT_FALSE(iequals("\xc3\x84", "\xc3\xa4"));
}

}  // namespace
}  // namespace corvanta
