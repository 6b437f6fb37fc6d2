/*
 * Feeds whole message bodies to read_bulk_call and checks the key, command and argument JSON it
 * returns, or the single error text it gives for malformed ones. A body is three lines (the key,
 * the command as a JSON string, the layout array), then the raw byte parts, then the argument
 * text. The layout holds a nonce and the length of each part; a string of NUL, nonce, colon and
 * index in the text is replaced by that part as an array of numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/bulk_call.h"

namespace {

using corvanta::fw::gtk::read_bulk_call;

// Nothing separates parts from text, so the layout's lengths alone tell where the text begins.
std::string body(const std::string& layout, const std::string& parts, const std::string& text) {
    return "k\n\"cmd\"\n" + layout + "\n" + parts + text;
}

TEST(BulkCall, ByteParts_BecomeTheArraysTheirTextWouldBe) {
    struct Row {
        const char* name;
        std::string body;
        std::string args;
    };
    const std::string all = [] {
        std::string b;
        for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
        return b;
    }();
    std::string all_text = "[";
    for (int i = 0; i < 256; ++i) all_text += std::to_string(i) + (i < 255 ? "," : "]");
    // In the row with two parts, lengths 1 and 2 split 07 ff 00 into part 0 = 07 and part 1 = ff
    // 00, so the markers 1, 0, 1 read [[255,0],[7],[255,0]].
    const std::vector<Row> rows = {
        {"text only", body("[\"\"]", "", "{\"a\":[1,2]}"), "{\"a\":[1,2]}"},
        {"text with newlines", body("[\"\"]", "", "{\"a\":\"x\\ny\"}\n"), "{\"a\":\"x\\ny\"}\n"},
        {"every byte value", body("[\"n1\",256]", all, "{\"d\":\"\\u0000n1:0\"}"), "{\"d\":" + all_text + "}"},
        {"empty part", body("[\"n1\",0]", "", "[\"\\u0000n1:0\"]"), "[[]]"},
        {"two parts, one twice", body("[\"n1\",1,2]", std::string("\x07\xff\x00", 3), "[\"\\u0000n1:1\",\"\\u0000n1:0\",\"\\u0000n1:1\"]"),
         "[[255,0],[7],[255,0]]"},
        // A string that only looks like a marker, with another nonce, stays a string.
        {"other nonce", body("[\"n1\",1]", "\x01", "[\"\\u0000n2:0\",\"\\u0000n1:0\"]"), "[\"\\u0000n2:0\",[1]]"},
    };
    for (const auto& row : rows) {
        auto call = read_bulk_call(row.body);
        ASSERT_TRUE(call) << row.name << ": " << call.error();
        EXPECT_EQ(call->key, "k") << row.name;
        EXPECT_EQ(call->command, "cmd") << row.name;
        EXPECT_EQ(call->args_json, row.args) << row.name;
    }
}

TEST(BulkCall, MalformedBodies_ReadAsInvalidMessage) {
    // The row with length 9 has just the 2 bytes "ab" left after its layout line.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"empty", ""},
        {"no layout line", "k\n\"cmd\"\n{}"},
        {"command not a string", "k\n42\n[\"\"]\n{}"},
        {"command not JSON", "k\ncmd\n[\"\"]\n{}"},
        {"layout not an array", "k\n\"cmd\"\n{}\n{}"},
        {"layout without a nonce", "k\n\"cmd\"\n[]\n{}"},
        {"negative length", "k\n\"cmd\"\n[\"n\",-1]\n{}"},
        {"length past the end", "k\n\"cmd\"\n[\"n\",9]\nab"},
        {"parts without a nonce", "k\n\"cmd\"\n[\"\",1]\nx[\"\\u0000:0\"]"},
        {"index out of range", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:1\"]"},
        {"marker without an index", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:\"]"},
        {"index not a number", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:a\"]"},
        {"unterminated marker", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:0"},
    };
    for (const auto& [name, b] : rows) {
        auto call = read_bulk_call(b);
        ASSERT_FALSE(call) << name;
        EXPECT_EQ(call.error(), "invalid message") << name;
    }
}

}  // namespace
