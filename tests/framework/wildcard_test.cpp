/*
 * Each row of a table gives a pattern, a text and the expected answer of wildcard_match, and a
 * failing row prints its pattern and text.
 */
#include <gtest/gtest.h>

#include "framework/wildcard.h"

using namespace corvanta;

TEST(AccessCheck, WildcardPatterns) {
    struct Case { const char* pattern; const char* text; bool match; };
    const Case cases[] = {
        {"main", "main", true},        {"main", "Main", false},          {"main", "main2", false},
        {"http://*", "http://a/b/c", true}, {"http://*", "HTTP://a", false}, {"https://*", "https://", true},
        {"m?in", "main", true},         {"m?in", "min", false},           {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},     {"[a-c]x", "bx", true},           {"*-overlay", "meeting-overlay", true},
        {"a*b*c", "aXbYbZc", true},     {"a*b*c", "aXbYbZ", false},       {"[x", "[x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

