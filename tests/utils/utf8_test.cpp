// UTF-8: the lossy decoding against the WHATWG decoder, validity, and the first ill-formed subpart.
#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/url_oracle.h"

namespace {

using corvanta::testing::kNode;
using corvanta::testing::run_oracle;
using nlohmann::json;

std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// Byte strings with the text the WHATWG UTF-8 decoder gives for them.
const std::string kR = "\xEF\xBF\xBD";
const std::vector<std::pair<std::string, std::string>> kUtf8Cases = {
    {"", ""},
    {"abc", "abc"},
    {"\xC3\xA9", "\xC3\xA9"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a BOM is kept
    {std::string("a\0b", 3), std::string("a\0b", 3)},
    {"\x80", kR},
    {"\xFF\xFE", kR + kR},
    {"\xC0\xAF", kR + kR},                   // overlong '/'
    {"\xE0\x80\xAF", kR + kR + kR},          // overlong, 3 bytes
    {"\xF0\x80\x80\xAF", kR + kR + kR + kR},  // overlong, 4 bytes
    {"\xED\xA0\x80", kR + kR + kR},          // surrogate
    {"\xED\x9F\xBF", "\xED\x9F\xBF"},        // U+D7FF, just below
    {"\xF4\x90\x80\x80", kR + kR + kR + kR},  // above U+10FFFF
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
    {"\xF0\x9F\x98", kR},                    // truncated at the end: one subpart
    {"\xF0\x9F\x98" "a", kR + "a"},
    {"\xE2\x82" "\xE2\x82\xAC", kR + "\xE2\x82\xAC"},
    {"\xC2", kR},
    {"\xF5\x80", kR + kR},
    {"\xC3\xA9\xA9", "\xC3\xA9" + kR},
    {"abcdefghi\xFFjklmnopq", "abcdefghi" + kR + "jklmnopq"},
    {"abcdefg\xC3\xA9hijklmno", "abcdefg\xC3\xA9hijklmno"},
    {"abcdefgh\xF0\x9F\x98", "abcdefgh" + kR},
};

TEST(LossyUtf8, Table) {
    for (const auto& [in, want] : kUtf8Cases) {
        EXPECT_EQ(corvanta::lossy_utf8(in), want) << hex(in);
        EXPECT_EQ(corvanta::is_valid_utf8(in), in == want) << hex(in);
    }
}

TEST(LossyUtf8, MatchesTextDecoder) {
    json inputs = json::array();
    for (const auto& c : kUtf8Cases) inputs.push_back(hex(c.first));
    const auto oracle = run_oracle("utf8", inputs);
    if (!oracle) GTEST_SKIP() << "node is not available at " << kNode;
    ASSERT_EQ(oracle->size(), kUtf8Cases.size());
    for (std::size_t i = 0; i < kUtf8Cases.size(); ++i)
        EXPECT_EQ(corvanta::lossy_utf8(kUtf8Cases[i].first), (*oracle)[i].get<std::string>())
            << hex(kUtf8Cases[i].first);
}

TEST(Utf8Error, NamesTheFirstIllFormedSubpart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc\xC3\xA9", ""},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xC3\xA9\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"abcdefghi\xFF", "invalid utf-8 sequence of 1 bytes from index 9"},
        {"\xFF\xE2\x82", "invalid utf-8 sequence of 1 bytes from index 0"},  // only the first counts
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xC2", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(corvanta::utf8_error(in).value_or(""), want) << hex(in);
}

}  // namespace
