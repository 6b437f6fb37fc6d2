/*
 * Checks how policy text becomes a directive map and back, and which pages get the header.
 */
#include <gtest/gtest.h>

#include "assets/csp_policy.h"

using namespace corvanta::assets;

TEST(PolicyStep, DirectiveMap) {
    const auto map = directive_map_from_policy(" a x y ;b z; a w ;; ");
    // The later "a" replaces the earlier one, so x and y are gone.
    EXPECT_EQ(map, (DirectiveMap{{"a", {"w"}}, {"b", {"z"}}}));
    const auto text = policy_text_from_map({{"d", {"1", "2"}}});
    EXPECT_EQ(text, "d 1 2");
    EXPECT_FALSE(policy_header_for_page(std::string("a b"), "/x.js"));
    EXPECT_FALSE(policy_header_for_page(std::nullopt, "/index.html"));
    EXPECT_EQ(policy_header_for_page(std::string("a b"), "/index.html"), "a b");
}
