#include "utils/url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/url_oracle.h"

namespace {

using corvanta::url::parse;
using nlohmann::json;
using corvanta::testing::kNode;
using corvanta::testing::run_oracle;

// Our URL in the shape of the oracle's answer.
json as_parts(const std::optional<corvanta::url::Url>& u) {
    if (!u) return nullptr;
    const std::string port = u->port() ? std::to_string(*u->port()) : "";
    return {{"href", u->href()},
            {"protocol", u->scheme() + ":"},
            {"username", u->username()},
            {"password", u->password()},
            {"host", u->hostname() + (port.empty() ? "" : ":" + port)},
            {"hostname", u->hostname()},
            {"port", port},
            {"pathname", u->pathname()},
            {"search", u->search()},
            {"hash", u->hash()},
            {"origin", u->origin()}};
}

struct UrlCase {
    const char* input;
    const char* base = nullptr;
    // Where Node 20 and the URL Standard differ, the Standard's href ("" for failure).
    const char* standard = nullptr;
};

const std::vector<UrlCase> kUrlCases = {
    // IPv4: short forms, hex and octal parts, range checks, "ends in a number"
    {"http://0x7f.1/"}, {"http://127.1/"}, {"http://1.2.3.4.5/"}, {"http://256.0.0.1/"},
    {"http://4294967295/"}, {"http://4294967296/"}, {"http://0300.0250.0.1/"}, {"http://1.2.3.4./"},
    {"http://1.2.3.4../"}, {"http://0x100000000/"}, {"http://foo.0x4/"}, {"http://foo.09/"},
    {"http://09.1/"}, {"http://1.2.3.08/"}, {"http://example.1a/"}, {"http://0x/"}, {"http://%30x7f.1/"},
    {"http://1.2.0x10000/"}, {"http://999999999999999999999/"}, {"http://foo.0x/"}, {"http://0..0x300/"},
    // IPv6: compression, embedded IPv4, malformed forms
    {"http://[::1]/"}, {"http://[1:0:0:0:0:0:0:1]/"}, {"http://[::ffff:1.2.3.4]/"},
    {"http://[1:0:0:2:0:0:0:3]/"}, {"http://[1:0:0:2:0:0:3:4]/"}, {"http://[0:0:0:0:0:0:0:0]/"},
    {"http://[::1:2:3:4:5:6:7]/"}, {"http://[1::2::3]/"}, {"http://[:1]/"}, {"http://[1:2:3:4:5:6:7:8:9]/"},
    {"http://[::1.2.3.]/"}, {"http://[::1.2.3.04]/"}, {"http://[::256.0.0.1]/"},
    {"http://[1:2:3:4:5:6:1.2.3.4]/"}, {"http://[1:2:3:4:5:6:7:1.2.3.4]/"}, {"http://[::1]x/"},
    {"http://[AbCd::]:8080/"}, {"foo://[::1]/"}, {"http://[::1/"}, {"http://[1:]/"}, {"http://[12345::]/"},
    // ports
    {"http://a:0/"}, {"http://a:65535/"}, {"http://a:65536/"}, {"http://a:80/"}, {"https://a:443/"},
    {"ws://a:80/"}, {"wss://a:80/"}, {"ftp://a:21/"}, {"http://a:8080x/"}, {"http://a:/"}, {"foo://a:80/"},
    {"http://a:00080/"}, {"http://:80/"}, {"http://a:99999999999999999999/"}, {"foo://a:b/"},
    // paths: dot segments, backslashes, percent-encode set
    {"http://a/./b/../c"}, {"http://a/b/%2e%2E/c"}, {"http://a/b/.%2E"}, {"http://a/.."}, {"http://a/b/c/.."},
    {"http://a/b/./"}, {"http://a\\b\\c"}, {"foo://a\\b\\c"}, {"http://a/b c/\"x\"<y>`{}"}, {"http://a/^|"},
    {"non-spec:/.//p"}, {"non-spec:/..//p"}, {"foo:///x/../..//y"}, {"http:a/b"}, {"http:/a/b"},
    {"http:\\\\a\\b"}, {"http://a/%zz%2"}, {"http://a/\xC3\xA9/%C3%A9"}, {"foo://a/./b/%2e/c/.."},
    // opaque paths
    {"mailto:user@example.com"}, {"mailto:a b"}, {"corvanta://oauth/callback?x"},
    {"corvanta://oauth/callback?code=a&state=b"}, {"javascript:alert(1)"}, {"data:text/plain,hi there"},
    {"urn:isbn:0451"}, {"sc:\x01x"}, {"mailto:%zz\x7f"}, {"sc:a b ?c d#e f"},
    // userinfo
    {"http://user:pass@host/"}, {"http://u@v@host/"}, {"http://:pass@host/"}, {"http://user:@host/"},
    {"http://@host/"}, {"http://a:b:c@host/"}, {"http://us er@host/"}, {"http://user@/"},
    {"https://user:pa%20ss@host/"}, {"http://a@b:c@d/"}, {"foo://u;p=x@h/"}, {"http://user@:80/"},
    // queries and fragments
    {"http://a/?q=\"x\" 'y'#f \"g\" `h`"}, {"sc://a/?'x'"}, {"http://a/#frag#more"}, {"http://a/?#"},
    {"http://a/?"}, {"http://a/#"}, {"http://a?b#c"}, {"http://a/?\xC3\xA9#\xC3\xA9"}, {"http://a/#\x01<>"},
    // surrounding spaces, control characters, tabs and newlines inside
    {"  http://a/ b  "}, {"\t\nht\ttp://a\n/b\r"}, {"\x01http://a/\x1f"}, {"http://a/\x7f"}, {"http://a/b\x0c"},
    // empty and absent hosts
    {"http://"}, {"http:///"}, {"http://?x"}, {"https:// /"}, {"foo://"}, {"foo:///x"}, {"foo://?x"},
    // domains
    {"http://ExAmPlE.CoM/"}, {"http://a%41.com/"}, {"http://a%2Fb/"}, {"http://a b/"}, {"http://a<b/"},
    {"http://a^b/"}, {"foo://a%2Fb/"}, {"foo://a^b/"}, {"http://xn--ls8h.la/"}, {"http://XN--LS8H.la/"},
    {"http://xn--/"}, {"http://xn--a/"}, {"sc://\xC3\xB1/"}, {"http://a..b/"}, {"http://./"}, {"http://../"},
    {"http://a./"}, {"http://0/"}, {"http://%25/"}, {"http://a%00b/"}, {"foo://a%00b/"}, {"http://_a*b~/"},
    // international domains: UTS #46 mapping, percent-encoded UTF-8, separators, ignored and
    // disallowed code points, Punycode forms, bidi and joiner rules
    {"http://\xC3\xA4.com/"}, {"http://%C3%A4.com/"}, {"http://\xC3\x9F.de/"}, {"http://\xC4\xB0.com/"},
    {"http://\xF0\x9F\x92\xA9.la/"}, {"http://a\xE3\x80\x82" "b/"}, {"http://a\xEF\xBC\x8E" "b/"},
    {"http://a\xC2\xAD" "b/"}, {"http://a\xE2\x80\x8B" "b/"}, {"http://a\xE2\x80\x8D" "b/"},
    {"http://\xEF\xBC\xA1.com/"}, {"http://\xC3\xB1.com/"}, {"http://%C3%B1.com/"}, {"http://%FF/"},
    {"http://xn--mnchen-3ya.de/"}, {"http://XN--4CA.com/"}, {"http://xn--a.com/"},
    {"http://xn--ab--c.com/"}, {"http://xn--4ca\xC3\xA4.com/"}, {"http://-a-.com/"}, {"http://ab--c.com/"},
    {"http://\xD7\x90" "a/"}, {"http://\xD7\x90\xD7\x91/"}, {"http://a.\xC3\xA4..b/"},
    {"http://\xE2\x80\xA8/"}, {"http://\xC3\xA4%2F/"}, {"http://\xC3\xA4:8080/x"}, {"http://1.\xEF\xBC\x92/"},
    // file URLs and Windows drive letters
    {"file:///C:/x"}, {"file:///C|/x"}, {"file://localhost/x"}, {"file://host/x"}, {"file:C:/x"},
    {"file:/C:/../.."}, {"file:///C:/../.."}, {"file://LOCALHOST/x"}, {"file:x"}, {"file:///a/b/../../.."},
    {"file://host/C|/x"}, {"file:\\\\host\\x"}, {"file://[::1]/x"}, {"file:?q"}, {"file:#f"}, {"file://C:/x"},
    {"file://C|"}, {"file:///C:"}, {"file:/C|/a/.."}, {"FILE://h:80/x"},
    // schemes
    {"HTTP://A/"}, {"a+b-c.d:x"}, {"1http://a/"}, {"ht tp://a/"}, {"://x"}, {"x"}, {""},
    {"oauth/callback?code=a&state=b"}, {"blob:https://a.com:444/x"}, {"blob:ftp://a/x"}, {"blob:x"},
    // relative references
    {"../x", "http://a/b/c"}, {"//h/p", "https://a/"}, {"?q", "http://a/b?x#y"}, {"#f", "mailto:x"},
    {"x", "mailto:x"}, {"x", "file:///C:/a/b"}, {"/x", "file:///C:/a/b"}, {"", "http://a/b?c#d"},
    {"http:x", "http://a/b/"}, {"\\\\x\\y", "http://a/"}, {"C|", "file:///D:/a"}, {"//h", "file:///C:/a"},
    {"..", "foo://h/a/b"}, {"/", "file://host/C:/a"}, {"?x", "file://h/p?q"}, {"ftp:/x", "ftp://h/"},
    {"#f", "sc:a?b"}, {"#f", "sc:a b "}, {"?q", "sc:a"}, {"", "sc:a#b"},
    // Node 20 differs from the Standard: only a lone fragment resolves against an opaque path; a
    // final ".." leaves an empty last segment; "C:Windows" is no drive letter, so ".." removes it;
    // an "xn--" label that decodes to ASCII only is an error in current UTS #46.
    {"x#y", "mailto:x", ""}, {"x?#", "mailto:x", ""}, {"%2e%2e", "sc://h", "sc://h/"},
    {"file:///C:Windows/../x", nullptr, "file:///x"}, {"http://xn--zz-/", nullptr, ""},
};

TEST(UrlParse, MatchesNodeOracle) {
    json inputs = json::array();
    for (const auto& c : kUrlCases) {
        json entry = json::array({c.input});
        if (c.base) entry.push_back(c.base);
        inputs.push_back(entry);
    }
    const auto oracle = run_oracle("url", inputs);
    if (!oracle) GTEST_SKIP() << "node is not available at " << kNode;
    ASSERT_TRUE(oracle->is_array());
    ASSERT_EQ(oracle->size(), kUrlCases.size());
    for (std::size_t i = 0; i < kUrlCases.size(); ++i) {
        const auto& c = kUrlCases[i];
        std::optional<corvanta::url::Url> base;
        if (c.base) {
            base = parse(c.base);
            ASSERT_TRUE(base) << c.base;
        }
        const auto u = parse(c.input, base ? &*base : nullptr);
        const std::string where = "input " + json(c.input).dump() + (c.base ? std::string(" base ") + c.base : "");
        if (c.standard) {
            EXPECT_EQ(u ? u->href() : "", c.standard) << where;
            EXPECT_NE(as_parts(u), (*oracle)[i]) << where << ": Node agrees now";
            continue;
        }
        EXPECT_EQ(as_parts(u), (*oracle)[i]) << where;
    }
}

TEST(UrlParse, ComponentAccessors) {
    const auto u = parse("HTTPS://Us:Pw@Example.COM:8443/a/../b?q=1#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->username(), "Us");
    EXPECT_EQ(u->password(), "Pw");
    EXPECT_EQ(u->host(), "example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->pathname(), "/b");
    EXPECT_EQ(u->query(), "q=1");
    EXPECT_EQ(u->fragment(), "top");
    EXPECT_EQ(u->origin(), "https://example.com:8443");

    // An empty query or fragment is present but reads as "" in search/hash.
    const auto e = parse("http://a/?#");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->query(), "");
    EXPECT_EQ(e->fragment(), "");
    EXPECT_EQ(e->search(), "");
    EXPECT_EQ(e->href(), "http://a/?#");

    const auto m = parse("mailto:x@y");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->host());
    EXPECT_TRUE(m->has_opaque_path());
    EXPECT_FALSE(m->query());

    const auto f = parse("file:///tmp/x");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->host(), "");
}

TEST(UrlParse, InvalidUtf8InputIsReadAsReplacementCharacters) {
    const auto u = parse("http://a/\xFF?\xC3");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->href(), "http://a/%EF%BF%BD?%EF%BF%BD");
}

TEST(PercentDecode, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"abc", "abc"}, {"%41%42", "AB"}, {"%4a%4A", "JJ"}, {"%", "%"}, {"%4", "%4"}, {"%zz", "%zz"},
        {"%%41", "%A"}, {"a%2", "a%2"}, {"%00", std::string(1, '\0')}, {"%FF", "\xFF"}, {"+", "+"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(corvanta::url::percent_decode(in), want) << in;
}

TEST(FormUrlencoded, Table) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"", {}},
        {"&&a&", {{"a", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=x", {{"", "x"}}},
        {"=", {{"", ""}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a=%2B", {{"a", "+"}}},
        {"a=%2b%20+", {{"a", "+  "}}},
        {"a=%zz%4", {{"a", "%zz%4"}}},
        {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
        {"a=\xC3\xA9", {{"a", "\xC3\xA9"}}},
        {"a=%FF", {{"a", "\xEF\xBF\xBD"}}},
        {"a=%C3", {{"a", "\xEF\xBF\xBD"}}},
        {"a=%EF%BB%BFx", {{"a", "\xEF\xBB\xBFx"}}},
        {"%61=1", {{"a", "1"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a=%00", {{"a", std::string(1, '\0')}}},
        {"a=%26b", {{"a", "&b"}}},
        {"%3D=%3D", {{"=", "="}}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(corvanta::url::form_urlencoded_parse(in), want) << in;
}

TEST(UrlParse, FaultsAreNamed) {
    const auto opaque = parse("mailto:x");
    ASSERT_TRUE(opaque);
    const std::vector<std::tuple<std::string, const corvanta::url::Url*, std::string>> cases = {
        {"example.com", nullptr, "relative URL without a base"},
        {"x", &*opaque, "relative URL with a cannot-be-a-base base"},
        {"http://", nullptr, "empty host"},
        {"http://user@/", nullptr, "empty host"},
        {"http://:80/", nullptr, "empty host"},
        {"http://a:99999/", nullptr, "invalid port number"},
        {"http://a:1x/", nullptr, "invalid port number"},
        {"http://[::1/", nullptr, "invalid IPv6 address"},
        {"http://[1:2]/", nullptr, "invalid IPv6 address"},
        {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"http://xn--a.com/", nullptr, "invalid international domain name"},
        {"http://a\xE2\x80\x8D" "b.com/", nullptr, "invalid international domain name"},
        {"http://a<b/", nullptr, "invalid domain character"},
        {"sc://a b/", nullptr, "invalid domain character"},
        {"file://a<b/", nullptr, "invalid domain character"},
    };
    for (const auto& [in, base, want] : cases) {
        corvanta::url::ParseError why{};
        EXPECT_FALSE(corvanta::url::parse(in, base, why)) << in;
        EXPECT_EQ(corvanta::url::error_text(why), want) << in;
    }
    corvanta::url::ParseError why = corvanta::url::ParseError::Overflow;
    ASSERT_TRUE(corvanta::url::parse("HTTP://Example.COM", nullptr, why));
    EXPECT_EQ(corvanta::url::error_text(corvanta::url::ParseError::SetHostOnCannotBeABaseUrl),
              std::string("a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"));
}

}  // namespace
