/*
 * Pins down the strict JSON reader: what it accepts, the exact wording and position of its errors,
 * and its nesting bound. The same reader is used in three forms, refusing duplicate keys, letting
 * the last one win, or keeping every member in order, and the tests check that the remaining rules
 * hold in each. Positions give the line and column, and the depth test works out the expected
 * column for each text shape.
 */
#include <gtest/gtest.h>

#include "framework/codec.h"
#include "framework/strict_json.h"
#include "support/nested_json.h"
#include "support/small_stack.h"

namespace corvanta {
namespace {

TEST(StrictJson, AcceptsOneValueWithSurroundingWhitespace) {
    // Whitespace is allowed on both sides of the value, including line breaks.
    auto r = strict_json::parse(" \t\r\n{\"a\":[1,2.5,\"x\",null]}\n ");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["a"][1].get<double>(), 2.5);
    EXPECT_TRUE(strict_json::parse("\"only a string\"").ok());
}

TEST(StrictJson, ErrorTable) {
    struct Case {
        const char* text;
        const char* error;
    };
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
    // The default refuses this text, as the error table shows; here the later value 2 replaces 1.
    auto r = strict_json::parse("{\"a\":1,\"a\":2}", strict_json::Duplicates::LastWins);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["a"], 2);
    // The other rules still hold.
    EXPECT_FALSE(strict_json::parse("{} x", strict_json::Duplicates::LastWins).ok());
    EXPECT_FALSE(strict_json::parse("\xEF\xBB\xBF{}", strict_json::Duplicates::LastWins).ok());
}

TEST(StrictJson, DepthBoundForEveryForm) {
    using testing::nested_arrays;
    const std::string in_string = R"({"s":"[[{\"]]","x":)";  // brackets in a string do not count
    struct Row {
        std::string text;
        size_t depth;   // of the text
        size_t column;  // of the refusal: the bracket that opens level 129
    };
    std::vector<Row> rows;
    for (size_t levels : testing::kDepthRows) {
        // Each level is a single bracket, so the one that opens level 129 is at column 129.
        rows.push_back({nested_arrays(levels), levels, 129});
        std::string objects;
        for (size_t i = 0; i < levels; ++i) objects += R"({"a":)";
        // Each level opens with five characters, so the brace of level n is at column 5n - 4,
        // which gives 641 for level 129.
        rows.push_back({objects + "1" + std::string(levels, '}'), levels, 129 * 5 - 4});
        // The outer object is level 1, so the arrays add one level fewer and their 128th bracket
        // opens level 129. The prefix has 19 characters, which puts the refusal at column 147.
        rows.push_back({in_string + nested_arrays(levels - 1) + "}", levels, in_string.size() + 128});
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40) + " depth " + std::to_string(r.depth));
        const std::string refusal = "recursion limit exceeded at line 1 column " + std::to_string(r.column);
        // Collects one result per form, three for each row: the rewritten text on success, the
        // error otherwise.
        std::vector<std::string> got;
        // The reader, and converting and writing what it read, on a stack that holds 128 levels of
        // nlohmann's recursion even in a sanitizer build but not the deepest row's 100,000.
        ASSERT_TRUE(testing::on_small_stack(1024 * 1024, [&] {
            for (auto d : {strict_json::Duplicates::Refuse, strict_json::Duplicates::LastWins}) {
                auto v = strict_json::parse(r.text, d);
                got.push_back(v ? fw::dump(fw::OJson(*v)) : v.error());
            }
            auto m = strict_json::parse_members(r.text);
            got.push_back(m ? fw::dump(fw::Json(*m)) : m.error());
        }));
        for (const auto& g : got) {
            // The inputs hold no extra spaces, so a complete round trip gives text of the same
            // length. Comparing lengths keeps a failure from printing a huge text.
            if (r.depth <= strict_json::kMaxDepth) EXPECT_EQ(g.size(), r.text.size()) << g.substr(0, 80);
            else EXPECT_EQ(g, refusal);
        }
    }
    // A caller can set a lower bound: five levels pass with a bound of 5, and the sixth bracket is
    // refused at its own column.
    EXPECT_TRUE(strict_json::parse(nested_arrays(5), strict_json::Duplicates::Refuse, 5).ok());
    EXPECT_EQ(strict_json::parse(nested_arrays(6), strict_json::Duplicates::Refuse, 5).error(),
              "recursion limit exceeded at line 1 column 6");
}

// Repeated keys survive at the top and inside nested objects, so the caller decides what a
// duplicate means.
TEST(StrictJson, MembersKeepsEveryKeyInItsOrder) {
    auto m = strict_json::parse_members(R"({"b":1,"a":{"k":1,"k":[2]},"b":3})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(fw::dump(*m), R"({"b":1,"a":{"k":1,"k":[2]},"b":3})");
    // Each lookup sets the flag afresh: b is found twice and yields its first value 1, then a
    // resets the flag to false. The size of a is 2 because both of its k members are kept.
    bool twice = false;
    EXPECT_EQ(*fw::find_member(*m, "b", twice), 1);
    EXPECT_TRUE(twice);
    EXPECT_EQ(fw::find_member(*m, "a", twice)->size(), 2u);
    EXPECT_FALSE(twice);
    EXPECT_EQ(fw::find_member(*m, "c", twice), nullptr);
    // Everything else is as strict as ever.
    EXPECT_EQ(strict_json::parse_members("{} x").error(), "trailing characters at line 1 column 4");
    EXPECT_EQ(strict_json::parse_members("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace corvanta
