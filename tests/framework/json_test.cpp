// The JSON writer: shortest floats, lossy UTF-8, and text written directly as the writer would.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/codec.h"
#include "framework/json.h"
#include "framework/json_text.h"

namespace fw = corvanta::fw;

// 0.1f widened to double would print as 0.10000000149011612, so a float must be written by its own
// shortest form, and a whole number keeps its ".0". The stray byte FF turns into U+FFFD, which is
// EF BF BD.
TEST(Json, FloatsAreShortestAndInvalidUtf8NeverThrows) {
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(0.1f))), "0.1");
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(0.1618f))), "0.1618");
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(2.0f))), "2.0");
    EXPECT_EQ(fw::dump(fw::Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

// Answers written as text directly must read exactly as the tree writer's.
TEST(Json, TextWrittenDirectlyMatchesTheWriter) {
    std::vector<std::string> texts = {"", "plain", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE2\x80\xA8\xE2\x80\xA9", "a\"b\\c/d"};
    // Each ASCII character, NUL included, stands both first and last in a text, where an escape at
    // the edge of a copied run could be lost.
    for (int c = 0; c < 0x80; ++c) texts.push_back(std::string(1, char(c)) + "x" + std::string(1, char(c)));
    for (const auto& t : texts) {
        // Starting with text already there shows that the function appends and does not overwrite.
        std::string out = "[";
        fw::append_json_string(out, t);
        EXPECT_EQ(out, "[" + fw::dump(fw::OJson(t))) << fw::dump(fw::OJson(t));
    }
    // Covers zero, the step from one digit to two, and the largest value with its 20 digits.
    for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{999999999}, ~uint64_t{0}}) {
        std::string out;
        fw::append_number(out, v);
        EXPECT_EQ(out, fw::dump(fw::OJson(v)));
    }
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 9, 10, 99, 100, 255}}) {
        std::string out = "x";
        fw::append_byte_array(out, bytes);
        EXPECT_EQ(out, "x" + fw::dump(fw::encode(bytes)));
    }
}
