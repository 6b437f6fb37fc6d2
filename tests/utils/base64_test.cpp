/*
 * Checks base64 in both directions: inputs of 0 to 9 bytes must survive encoding and decoding, and
 * malformed texts must be refused with an exact message.
 */
#include <gtest/gtest.h>

#include "utils/base64.h"

namespace corvanta {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    const std::string bytes("\x00\xff\x10hello\x80", 9);
    // The sizes run through all remainders of division by three, which decide the padding: one
    // byte left over takes "==", two take "=".
    for (size_t n = 0; n <= bytes.size(); ++n) {
        auto text = base64::encode(std::string_view(bytes).substr(0, n));
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64::decode(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error();
        EXPECT_EQ(*back, bytes.substr(0, n));
    }
    EXPECT_EQ(base64::encode(std::string_view("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Leftover low bits are refused, since otherwise "aGk=" and "aGl=" would both decode to "hi".
    const Case cases[] = {
        {"aGk=\n", "Invalid symbol 10, offset 4."},   // a trailing line break
        {"aGk", "Invalid input length."},             // padding left out
        {"aG k=", "Invalid symbol 32, offset 2."},
        {"data:audio/wav;base64,aGk=", "Invalid symbol 58, offset 4."},
        {"aG=k", "Invalid symbol 107, offset 3."},    // padding inside
        {"a===", "Invalid padding"},
        {"aGl=", "Invalid last symbol 108, offset 2."},  // stray low bits
        {"aR==", "Invalid last symbol 82, offset 1."},
        {"-_8=", "Invalid symbol 45, offset 0."},     // the URL-safe alphabet
    };
    for (const auto& c : cases) {
        auto r = base64::decode(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // Empty text is valid and gives no bytes.
    EXPECT_EQ(*base64::decode(""), "");
}

}  // namespace
}  // namespace corvanta
