// Text to number for outside input: only the whole text, only digits of the base, only a value
// that fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "utils/number.h"

using corvanta::parse_digits;

TEST(ParseDigits, TheWholeTextAndAValueThatFits) {
    struct Row {
        const char* in;
        std::optional<uint32_t> want;
    } rows[] = {
        {"0", 0u},
        {"5", 5u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"", std::nullopt},
        {"5x", std::nullopt},
        {"12 ", std::nullopt},
        {" 12", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_digits<uint32_t>(r.in), r.want) << '"' << r.in << '"';
    EXPECT_EQ(parse_digits<uint8_t>("255"), uint8_t{255});
    EXPECT_EQ(parse_digits<uint8_t>("256"), std::nullopt);
    EXPECT_EQ(parse_digits<uint32_t>("ff", 16), 255u);
    EXPECT_EQ(parse_digits<uint32_t>("fg", 16), std::nullopt);
}
