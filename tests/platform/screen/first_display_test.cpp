// The first listed display as a PNG, over a fake screen: each step's failure in the caller's words.
#include <gtest/gtest.h>

#include "platform/screen/screen.h"
#include "support/fake_screen.h"

namespace corvanta::screen {
namespace {

// Each text differs from the others, so the start of an error tells which step failed. "no
// display" is a whole message; the other three are prefixes to the step's own error.
const FirstDisplayTexts kTexts{"L: ", "no display", "C: ", "E: "};

TEST(FirstDisplayPng, EachFailingStepIsNamedAndLaterStepsDoNotRun) {
    // An error left at nullopt lets that step succeed. The first case lists a display as well, so
    // the listing error has to win over a usable list.
    struct Case {
        const char* name;
        std::optional<std::string> list_error, capture_error;
        std::vector<DisplayArea> list;
        std::string error;  // the whole text, or its start for the encoder's
        int captures;
    } cases[] = {
        {"list fails", "boom", std::nullopt, {{0, 0, 8, 8, "a"}}, "L: boom", 0},
        {"no display", std::nullopt, std::nullopt, {}, "no display", 0},
        {"capture fails", std::nullopt, "denied", {{0, 0, 8, 8, "a"}}, "C: denied", 1},
        {"nothing to encode", std::nullopt, std::nullopt, {{0, 0, 0, 0, "empty"}}, "E: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreen s;
        s.list = c.list;
        s.list_error = c.list_error;
        s.capture_error = c.capture_error;
        bool seen = false;
        auto r = first_display_png(s, kTexts, [&](const Image&) { seen = true; });
        ASSERT_FALSE(r);
        // rfind with position 0 matches only at the start, so this is a prefix test. It leaves the
        // encoder's own wording after "E: " open.
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        EXPECT_EQ(s.captures, c.captures);
        // Only the encoder case gets past the capture, so it is the only one where the callback
        // must have run.
        EXPECT_EQ(seen, c.error == "E: ") << "the picture is shown only once captured";
    }
}

TEST(FirstDisplayPng, TheFirstListedDisplayNotTheLeftmost) {
    auto s = two_displays();
    std::optional<Image> seen;
    auto r = first_display_png(*s, kTexts, [&](const Image& i) { seen = i; });
    ASSERT_TRUE(r) << r.error();
    // The display named "right" comes first in the list, so a choice by position would capture the
    // other one.
    EXPECT_EQ(s->last_captured.name, "right");
    EXPECT_EQ(r->width, 64u);
    EXPECT_EQ(r->height, 48u);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->width, 64u);
    auto back = decode_png(std::string_view(reinterpret_cast<const char*>(r->data.data()), r->data.size()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);
    // The decoded file must equal the picture given to the callback, which ties both to the same
    // capture.
    EXPECT_EQ(back->rgba, seen->rgba);
}

}  // namespace
}  // namespace corvanta::screen
