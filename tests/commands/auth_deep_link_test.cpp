/*
 * Runs deep-link payloads through oauth_callbacks_from_payload and compares the (code, state)
 * pairs it returns. The payload has to be a single JSON array of strings, and an error anywhere in
 * it, even after a good URL, gives no callbacks at all. Inside a valid array each string is judged
 * alone, so one that is not a URL is skipped and its neighbours still count. A URL qualifies when
 * it mentions oauth/callback and has both code and state in its query.
 */
#include "commands/auth_deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using corvanta::auth::oauth_callbacks_from_payload;
using Events = std::vector<std::pair<std::string, std::string>>;

// An empty want covers both a rejected payload and a valid one in which no URL qualifies.
struct Case {
    const char* name;
    std::string payload;
    Events want;  // (code, state) per event, in order
};

const std::string kCb = "https://app.corvanta.ai/oauth/callback";

TEST(DeepLink, Table) {
    // The text oauth/callback may stand anywhere in the URL, even in another parameter, or appear
    // only once the path is resolved, as with oauth/./callback. The last of repeated parameters
    // wins, and a present but empty one is enough. Bad UTF-8 is treated by where it occurs: %FF
    // decodes to U+FFFD (EF BF BD) in the value, while a raw FF byte makes the JSON itself invalid
    // and drops everything.
    const std::vector<Case> cases = {
        {"single string", R"("corvanta://oauth/callback?code=a&state=b")", {}},
        {"valid URL", R"([")" + kCb + R"(?code=abc&state=xyz"])", {{"abc", "xyz"}}},
        {"missing state", R"([")" + kCb + R"(?code=abc"])", {}},
        {"missing code", R"([")" + kCb + R"(?state=xyz"])", {}},
        {"empty code", R"([")" + kCb + R"(?code=&state=s"])", {{"", "s"}}},
        {"state without equals sign", R"([")" + kCb + R"(?code=c&state"])", {{"c", ""}}},
        {"code twice", R"([")" + kCb + R"(?code=1&state=s&code=2"])", {{"2", "s"}}},
        {"plus and %2B", R"([")" + kCb + R"(?code=a+b%2Bc&state=s"])", {{"a b+c", "s"}}},
        {"percent-encoded UTF-8", R"([")" + kCb + R"(?code=%C3%A9t%C3%A9&state=%E2%9C%93"])",
         {{"\xC3\xA9t\xC3\xA9", "\xE2\x9C\x93"}}},
        {"percent-encoded invalid UTF-8", R"([")" + kCb + R"(?code=%FF&state=s"])", {{"\xEF\xBF\xBD", "s"}}},
        {"fragment parameters", R"([")" + kCb + R"(#code=a&state=b"])", {}},
        {"state only in fragment", R"([")" + kCb + R"(?code=a#&state=b"])", {}},
        {"two URLs in order", R"([")" + kCb + R"(?code=1&state=a", ")" + kCb + R"(?code=2&state=b"])",
         {{"1", "a"}, {"2", "b"}}},
        {"a non-URL beside a URL", R"(["not a url", ")" + kCb + R"(?code=c&state=s"])", {{"c", "s"}}},
        {"a relative text containing oauth/callback", R"(["oauth/callback?code=a&state=b"])", {}},
        {"app scheme passes by the substring", R"(["corvanta://oauth/callback?code=a&state=b"])", {{"a", "b"}}},
        {"substring anywhere in the text", R"(["https://x/?next=oauth/callback&code=a&state=b"])", {{"a", "b"}}},
        {"path only after dot segments", R"(["https://x/oauth/./callback?code=a&state=b"])", {{"a", "b"}}},
        {"other path", R"(["https://x/other?code=a&state=b"])", {}},
        {"path test is case-sensitive", R"(["https://x/OAuth/Callback?code=a&state=b"])", {}},
        {"names are case-sensitive", R"([")" + kCb + R"(?Code=a&state=b"])", {}},
        {"no query", R"([")" + kCb + R"("])", {}},
        {"JSON escapes", R"(["https:\/\/x\/oauth\/callback?code=a\u0026state=\u00e9"])", {{"a", "\xC3\xA9"}}},
        {"whitespace around", " \t\r\n[\"" + kCb + "?code=c&state=s\"] \t\r\n", {{"c", "s"}}},
        {"empty array", "[]", {}},
        {"element not a string", R"([")" + kCb + R"(?code=c&state=s", 1])", {}},
        {"nested array", R"([[")" + kCb + R"(?code=c&state=s"]])", {}},
        {"object", R"({"url": ")" + kCb + R"(?code=c&state=s"})", {}},
        {"trailing characters", R"([")" + kCb + R"(?code=c&state=s"] x)", {}},
        {"two arrays", R"([")" + kCb + R"(?code=c&state=s"][])", {}},
        {"unterminated", R"([")" + kCb + R"(?code=c&state=s")", {}},
        {"byte-order mark", "\xEF\xBB\xBF[\"" + kCb + "?code=c&state=s\"]", {}},
        {"form feed is not JSON whitespace", "\f[\"" + kCb + "?code=c&state=s\"]", {}},
        {"invalid UTF-8 in a string", "[\"" + kCb + "?code=\xFF&state=s\"]", {}},
        {"lone surrogate escape", R"([")" + kCb + R"(?code=\ud800&state=s"])", {}},
        {"empty payload", "", {}},
    };
    for (const auto& c : cases) {
        Events got;
        for (const auto& cb : oauth_callbacks_from_payload(c.payload)) got.emplace_back(cb.code, cb.state);
        // Comparing whole lists also checks the order and that no extra event came out.
        EXPECT_EQ(got, c.want) << c.name;
    }
}

}  // namespace
