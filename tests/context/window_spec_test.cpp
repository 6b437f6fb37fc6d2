/*
 * Checks how a window's JSON settings are read into a WindowSpec. An empty object is held against
 * a default-constructed spec, then a table of bad inputs has to be refused. After that, accepted
 * inputs are compared field by field, and one of the specs goes on through to_window_decl.
 */
#include <gtest/gtest.h>

#include "context/window_spec.h"

using namespace corvanta;

TEST(WindowSpecReader, Table) {
    using context::read_window_spec;
    context::WindowSpec defaults;
    EXPECT_EQ(defaults.title, context::kPlaceholderTitle);

    auto empty = read_window_spec("{}");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, defaults);
    EXPECT_EQ(empty->label, "main");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(empty->url, (context::WindowUrl{context::WindowUrl::Kind::App, "index.html"}));
    EXPECT_EQ(empty->width, 800);
    EXPECT_EQ(empty->height, 600);

    // Pins the size of the accepted key set, so adding or dropping a key has to change this number
    // as well.
    EXPECT_EQ(context::accepted_window_keys().size(), 97u);

    struct Case { const char* json; const char* error; };  // error null: accepted
    // In the first row two spellings name one field, so together they count as a duplicate,
    // reported under the camelCase name.
    const Case refused[] = {
        {R"({"userAgent":"a","user-agent":"b"})", "duplicate field `userAgent`"},
        {R"({"title":"a","title":"b"})", nullptr},  // the strict reader's own text
        {R"({"colour":"red"})", "unknown field `colour`"},
        {R"({"window-classname":"x"})", "unknown field `window-classname`"},
        {R"({"resizable":"true"})", "field `resizable`: invalid type: string \"true\", expected a boolean"},
        {R"({"width":"800"})", "field `width`: invalid type: string \"800\", expected a number"},
        {R"({"label":"main window"})", "invalid window label `main window`"},
        {R"({"backgroundThrottling":"sometimes"})", nullptr},
        {R"([])", nullptr},
    };
    // Each row has to be refused. A null error leaves just the wording unchecked, as for `[]`.
    for (const auto& c : refused) {
        auto r = read_window_spec(c.json);
        EXPECT_FALSE(r.ok()) << c.json;
        if (c.error && !r.ok()) {
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }

    // Mixes camelCase, kebab-case and snake_case keys, and gives one size as an integer and the
    // other as a fraction.
    auto a = read_window_spec(R"({"width":800,"height":600.0,"x":10,"theme":"DARK","title-bar-style":"Overlay",
        "disable_input_accessory_view":true,"prevent-overflow":{"width":4,"height":5},"url":"https://example.com",
        "devtools":null,"label":"réunion-1/a:b_c","backgroundColor":"#11223380","dataStoreIdentifier":
        [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->width, 800);
    EXPECT_EQ(a->height, 600);
    EXPECT_EQ(a->theme, context::Theme::Dark);
    EXPECT_EQ(a->titleBarStyle, context::TitleBarStyle::Overlay);
    EXPECT_TRUE(a->disableInputAccessoryView);
    EXPECT_EQ(a->preventOverflow, context::PreventOverflow(context::OverflowMargin{4, 5}));
    // The address comes back normalised, with the slash of the empty path added.
    EXPECT_EQ(a->url, (context::WindowUrl{context::WindowUrl::Kind::External, "https://example.com/"}));
    EXPECT_EQ(a->devtools, std::nullopt);
    // The fourth pair of hex digits is the alpha, here 0x80.
    EXPECT_EQ(a->backgroundColor, (context::Color{0x11, 0x22, 0x33, 0x80}));
    auto decl = context::to_window_decl(*a);
    EXPECT_FALSE(decl.x.has_value()) << "x without y places nothing";

    // An unknown theme or title bar style falls back to Light or Plain and is not refused, unlike
    // the unknown `backgroundThrottling` value in the table above.
    auto b = read_window_spec(R"({"theme":"crimson","url":"meeting-overlay.html","titleBarStyle":"glass",
        "preventOverflow":true})");
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->theme, context::Theme::Light);
    EXPECT_EQ(b->titleBarStyle, context::TitleBarStyle::Plain);
    EXPECT_EQ(b->url.kind, context::WindowUrl::Kind::App);
    EXPECT_EQ(b->preventOverflow, context::PreventOverflow(true));
    // A null theme stays unset, where an unknown name becomes Light. `about:blank` is neither an
    // app page nor an external address.
    auto other = read_window_spec(R"({"url":"about:blank","theme":null})");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->url.kind, context::WindowUrl::Kind::Other);
    EXPECT_EQ(other->theme, std::nullopt);
}

