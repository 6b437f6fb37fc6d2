/*
 * Extracts sign-in codes and their states from the JSON text of a deep-link event. The payload is
 * first judged as a whole: StringArrayReader refuses it at the first value that does not fit, and
 * then nothing is returned. After that each URL is judged alone, and one that does not qualify is
 * skipped without affecting the others.
 */
#include "commands/auth_deep_link.h"

#include <map>
#include <optional>
#include <nlohmann/json.hpp>

#include "utils/url.h"

namespace corvanta::auth {
namespace {

constexpr std::string_view kCallbackPath = "/oauth/callback";
constexpr std::string_view kCallbackMarker = "oauth/callback";

// Accepts exactly one array whose elements are all strings; anything else stops the parse.
class StringArrayReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> texts;

    // True for the outermost array only; a nested one finds depth_ at 1 and stops the parse.
    bool start_array(std::size_t) override { return depth_++ == 0; }
    bool end_array() override { return --depth_ == 0; }
    bool string(string_t& s) override {
        // A bare string outside any array arrives at depth 0.
        if (depth_ != 1) return false;
        texts.push_back(std::move(s));
        return true;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
};

std::optional<std::vector<std::string>> read_string_array(std::string_view payload) {
    // The JSON reader would skip a byte-order mark; a payload is JSON text without one.
    if (payload.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    StringArrayReader reader;
    // sax_parse also refuses text after the closing bracket, so ["a"] ["b"] is rejected whole.
    if (!nlohmann::json::sax_parse(payload.begin(), payload.end(), &reader)) return std::nullopt;
    return std::move(reader.texts);
}

}  // namespace

std::vector<OAuthCallback> oauth_callbacks_from_payload(std::string_view payload_json) {
    std::vector<OAuthCallback> out;
    const auto texts = read_string_array(payload_json);
    if (!texts) return out;
    for (const std::string& text : *texts) {
        const auto u = url::parse(text);
        if (!u) continue;
        // With a custom scheme, oauth may directly follow the two slashes and count as the host,
        // leaving /callback as the path; the text search accepts that form.
        if (u->pathname() != kCallbackPath && text.find(kCallbackMarker) == std::string::npos) continue;
        if (!u->query()) continue;
        std::map<std::string, std::string> params;
        // A repeated name keeps the value parsed last.
        for (auto& [name, value] : url::form_urlencoded_parse(*u->query())) params[std::move(name)] = std::move(value);
        const auto code = params.find("code");
        const auto state = params.find("state");
        if (code == params.end() || state == params.end()) continue;
        out.push_back({code->second, state->second});
    }
    return out;
}

}  // namespace corvanta::auth
