/*
 * Pins down what the base64 decoder and the JSON reader accept, and the exact message for what
 * they refuse. The base64 tests encode and decode short byte strings, then try malformed texts.
 * The JSON tests go from plain acceptance through a table of errors to duplicate keys and nesting
 * depth, where parse() and parse_members() must agree on the limit. Positions in the JSON messages
 * count lines and columns from 1, so a changed column is a failure too.
 */
#include <gtest/gtest.h>

#include "framework/codec.h"
#include "utils/base64.h"
#include "utils/strict_json.h"
#include "support/nested_json.h"
#include "support/small_stack.h"

namespace corvanta {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    // The length is given because the bytes start with a NUL, which would otherwise end the string
    // at once.
    const std::string bytes("\x00\xff\x10hello\x80", 9);
    // Lengths 0 to 9 meet all three tails: 9 bytes give 12 characters without padding, 8 give 12
    // with one "=", 7 give 12 with two.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        auto text = base64::encode(std::string_view(bytes).substr(0, n));
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = base64::decode(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error();
        EXPECT_EQ(*back, bytes.substr(0, n));
    }
    // The bits 111110 111111 1111 give symbols 62 and 63, "+" and "/", then 1111 filled up with
    // two zero bits, 60, which is "8".
    EXPECT_EQ(base64::encode(std::string_view("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Symbols are reported by byte value and offset from 0. "aGk=" is the valid form of "hi"; in
    // "aGl=" the "l" is 37, binary 100101, whose last two bits belong to no byte and must be zero.
    // In "aR==" the "R" is 17, 010001, and its last four bits must be zero.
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
    EXPECT_EQ(*base64::decode(""), "");
}

TEST(StrictJson, AcceptsOneValueWithSurroundingWhitespace) {
    auto r = strict_json::parse(" \t\r\n{\"a\":[1,2.5,\"x\",null]}\n ");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["a"][1].get<double>(), 2.5);
    // A value at the top need not be an object or a list.
    EXPECT_TRUE(strict_json::parse("\"only a string\"").ok());
}

TEST(StrictJson, ErrorTable) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The column is that of the offending character, or at the end of input the number of
    // characters read on that line: in `{"a":1} x` the x is the ninth. A line break starts the
    // count again. A duplicate key is reported by name without a position, at the top or nested.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{\"text\":\"a\",\"text\":\"b\"}", "duplicate field `text`"},
        {"{\"s\":[{\"k\":1,\"k\":2}]}", "duplicate field `k`"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "expected value at line 1 column 3"},
        {"[1,]", "expected value at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = strict_json::parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(StrictJson, DuplicatesMayBeAllowedLastWins) {
    auto r = strict_json::parse("{\"a\":1,\"a\":2}", strict_json::Duplicates::LastWins);
    ASSERT_TRUE(r.ok());
    // The later value replaces the earlier one.
    EXPECT_EQ((*r)["a"], 2);
    // The other rules still hold.
    EXPECT_FALSE(strict_json::parse("{} x", strict_json::Duplicates::LastWins).ok());
    EXPECT_FALSE(strict_json::parse("\xEF\xBB\xBF{}", strict_json::Duplicates::LastWins).ok());
}

TEST(StrictJson, DepthBoundForEveryForm) {
    using testing::nested_arrays;
    // The escaped quote matters: a reader that ended the string there would count the two closing
    // brackets after it.
    const std::string in_string = R"({"s":"[[{\"]]","x":)";  // brackets in a string do not count
    struct Row {
        std::string text;
        size_t depth;   // of the text
        size_t column;  // of the refusal: the bracket that opens level 129
    };
    std::vector<Row> rows;
    for (size_t levels : testing::kDepthRows) {
        rows.push_back({nested_arrays(levels), levels, 129});
        std::string objects;
        for (size_t i = 0; i < levels; ++i) objects += R"({"a":)";
        // Each level opens with five characters, so 128 levels fill 640 columns and the brace of
        // level 129 stands at 641.
        rows.push_back({objects + "1" + std::string(levels, '}'), levels, 129 * 5 - 4});
        // The object is level 1, so one array fewer is needed and the 128th array bracket opens
        // level 129. The prefix is 19 characters, which puts the refusal at column 147.
        rows.push_back({in_string + nested_arrays(levels - 1) + "}", levels, in_string.size() + 128});
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40) + " depth " + std::to_string(r.depth));
        const std::string refusal = "recursion limit exceeded at line 1 column " + std::to_string(r.column);
        std::vector<std::string> got;
        // The reader, and converting and writing what it read, on a stack that holds 128 levels of
        // nlohmann's recursion even in a sanitizer build but not the deepest row's 100,000.
        ASSERT_TRUE(testing::on_small_stack(1024 * 1024, [&] {
            // The limit must hold whichever way duplicates are treated.
            for (auto d : {strict_json::Duplicates::Refuse, strict_json::Duplicates::LastWins}) {
                auto v = strict_json::parse(r.text, d);
                got.push_back(v ? fw::dump(fw::OJson(*v)) : v.error());
            }
            auto m = strict_json::parse_members(r.text);
            got.push_back(m ? fw::dump(fw::Json(*m)) : m.error());
        }));
        for (const auto& g : got) {
            // The rows contain no whitespace, so an accepted text must come back from the dump at
            // its own length. Comparing lengths also keeps a failure from printing a huge text.
            if (r.depth <= strict_json::kMaxDepth) EXPECT_EQ(g.size(), r.text.size()) << g.substr(0, 80);
            else EXPECT_EQ(g, refusal);
        }
    }
    // The limit is inclusive: with a bound of 5, five levels pass and the sixth is refused at its
    // own bracket.
    EXPECT_TRUE(strict_json::parse(nested_arrays(5), strict_json::Duplicates::Refuse, 5).ok());
    EXPECT_EQ(strict_json::parse(nested_arrays(6), strict_json::Duplicates::Refuse, 5).error(),
              "recursion limit exceeded at line 1 column 6");
}

TEST(StrictJson, MembersKeepsEveryKeyInItsOrder) {
    auto m = strict_json::parse_members(R"({"b":1,"a":{"k":1,"k":[2]},"b":3})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(fw::dump(*m), R"({"b":1,"a":{"k":1,"k":[2]},"b":3})");
    bool twice = false;
    // The first of the two values is returned, and `twice` tells that the key came again.
    EXPECT_EQ(*fw::find_member(*m, "b", twice), 1);
    EXPECT_TRUE(twice);
    // `twice` is still true from the call before, so this also checks that each lookup sets it
    // anew. The size of 2 shows that the nested duplicates were kept.
    EXPECT_EQ(fw::find_member(*m, "a", twice)->size(), 2u);
    EXPECT_FALSE(twice);
    EXPECT_EQ(fw::find_member(*m, "c", twice), nullptr);
    // Everything else is as strict as ever.
    EXPECT_EQ(strict_json::parse_members("{} x").error(), "trailing characters at line 1 column 4");
    EXPECT_EQ(strict_json::parse_members("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace corvanta
