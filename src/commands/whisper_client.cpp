/*
 * Builds a transcription request and reads its answer in separate steps. An endpoint, a bearer
 * token and a form go into post_form, which gives back the raw body of a 2xx answer. Two readers
 * take such a body: the strict one refuses a wrong type, a missing required field or a repeated
 * one, while the lenient one fails only on text that does not parse. Nothing is kept between
 * calls.
 */
#include "commands/whisper_client.h"

#include "framework/codec.h"
#include "framework/strict_json.h"
#include "utils/utf8.h"

namespace corvanta::speech {
namespace {

using fw::OJson;

constexpr const char* kRequestFailed = "Whisper request failed: ";

// A member of the record: refused when given twice; other keys are never looked at.
fw::Result<const OJson*> listed(const OJson& obj, const char* key) {
    bool twice = false;
    const OJson* v = fw::find_member(obj, key, twice);
    if (twice) return fw::Error(std::string("duplicate field `") + key + "`");
    return v;
}

// A JSON null counts as present, so it fails as a wrong type, not as a missing field.
fw::Result<std::string> string_field(const OJson& obj, const char* key) {
    auto v = listed(obj, key);
    if (!v) return std::move(v).take_error();
    if (!*v) return fw::Error(std::string("missing field `") + key + "`");
    if (!(*v)->is_string()) return fw::Error(strict_json::invalid_type(**v, "a string"));
    return (*v)->get<std::string>();
}

// Integers pass too: 3 is read as 3.0.
fw::Result<double> number_field(const OJson& obj, const char* key) {
    auto v = listed(obj, key);
    if (!v) return std::move(v).take_error();
    if (!*v) return fw::Error(std::string("missing field `") + key + "`");
    if (!(*v)->is_number()) return fw::Error(strict_json::invalid_type(**v, "f64"));
    return (*v)->get<double>();
}

// The first bad field ends the reading, so a segment with both end and text wrong reports end.
fw::Result<WhisperSegment> read_segment(const OJson& v) {
    if (!v.is_object()) return fw::Error(strict_json::invalid_type(v, "struct WhisperSegment"));
    WhisperSegment s;
    auto start = number_field(v, "start");
    if (!start) return std::move(start).take_error();
    auto end = number_field(v, "end");
    if (!end) return std::move(end).take_error();
    auto text = string_field(v, "text");
    if (!text) return std::move(text).take_error();
    auto nsp = number_field(v, "no_speech_prob");
    if (!nsp) return std::move(nsp).take_error();
    s.start = *start;
    s.end = *end;
    s.text = std::move(*text);
    s.no_speech_prob = *nsp;
    return s;
}

}  // namespace

// Trailing slashes go first, so "host" and "host//" give the same endpoint.
std::string transcription_endpoint(std::string_view host) {
    std::string h(host);
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + kTranscribePath;
}

// A processed_text that is present but empty wins: text "a" with processed_text "" gives "", and
// only an unset one gives "a".
std::string effective_processed_text(const WhisperResponse& r) { return r.processed_text ? *r.processed_text : r.text; }

fw::Result<WhisperResponse> read_whisper_response(std::string_view body) {
    auto parsed = strict_json::parse_members(body);
    if (!parsed) return std::move(parsed).take_error();
    const OJson& v = *parsed;
    if (!v.is_object()) return fw::Error(strict_json::invalid_type(v, "struct WhisperResponse"));

    WhisperResponse r;
    auto text = string_field(v, "text");
    if (!text) return std::move(text).take_error();
    r.text = std::move(*text);

    auto s = listed(v, "segments");
    if (!s) return std::move(s).take_error();
    // Missing and null alike leave segments at its default, while an empty array stores an empty
    // list. One bad element fails the whole answer.
    if (*s && !(*s)->is_null()) {
        if (!(*s)->is_array()) return fw::Error(strict_json::invalid_type(**s, "a sequence"));
        std::vector<WhisperSegment> list;
        list.reserve((*s)->size());
        for (const auto& e : **s) {
            auto seg = read_segment(e);
            if (!seg) return std::move(seg).take_error();
            list.push_back(std::move(*seg));
        }
        r.segments = std::move(list);
    }
    auto p = listed(v, "processed_text");
    if (!p) return std::move(p).take_error();
    if (*p && !(*p)->is_null()) {
        if (!(*p)->is_string()) return fw::Error(strict_json::invalid_type(**p, "a string"));
        r.processed_text = (*p)->get<std::string>();
    }
    return r;
}

fw::Result<std::pair<std::string, std::string>> read_whisper_lenient(std::string_view body) {
    // A repeated key is no error here: the last value counts.
    auto parsed = strict_json::parse(body, strict_json::Duplicates::LastWins);
    if (!parsed) return std::move(parsed).take_error();
    const fw::Json& v = *parsed;
    if (!v.is_object()) return std::pair<std::string, std::string>{};
    std::string text;
    if (auto t = v.find("text"); t != v.end() && t->is_string()) text = t->get<std::string>();
    // Set before the check below, so a missing, null or non-string processed_text falls back to
    // text: "a" with a processed_text of 5 gives "a" twice.
    std::string processed = text;
    if (auto p = v.find("processed_text"); p != v.end() && p->is_string()) processed = p->get<std::string>();
    return std::pair{std::move(text), std::move(processed)};
}

std::vector<http::Part> build_form(FormOptions o) {
    std::vector<http::Part> parts;
    parts.push_back(http::file_part("file", std::move(o.audio), std::move(o.filename), std::move(o.content_type)));
    parts.push_back(http::text_part("model", kModel));
    parts.push_back(http::text_part("response_format", kResponseFormat));
    // Sent even when empty, unlike prompt and hotwords, whose parts are then left out.
    parts.push_back(http::text_part("language", std::move(o.language)));
    if (!o.prompt.empty()) parts.push_back(http::text_part("prompt", std::move(o.prompt)));
    if (!o.hotwords.empty()) parts.push_back(http::text_part("hotwords", std::move(o.hotwords)));
    return parts;
}

fw::Result<std::string> bearer_token(const std::optional<std::string>& given, const fw::EnvFn& env) {
    // A given token is final, even an empty one; the environment is asked only when none was
    // given.
    if (given) return *given;
    auto v = env(kKeyVariable);
    if (!v || !is_valid_utf8(*v)) return fw::Error(kNoToken);
    return std::move(*v);
}

fw::Result<std::string> post_form(http::Client&& client, const std::string& url, const std::string& token,
                                  std::vector<http::Part> form, http::Limits limits) {
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("authorization", "Bearer " + token);
    req.form = std::move(form);
    req.limits = limits;
    auto r = std::move(client).send(req);
    if (!r) return fw::Error(kRequestFailed + r.error());
    // Judged before the body error, so a 500 whose body broke off still reports its status, with
    // empty text after it.
    const long status = r->head.status;
    if (status < 200 || status > 299) {
        std::string text = r->body_error ? std::string() : http::body_text(*r);
        return fw::Error("Whisper API error (" + std::to_string(status) + "): " + text);
    }
    // A 2xx answer can still have lost part of its body, which must not reach a reader as if it
    // were whole.
    if (r->body_error) return fw::Error(kParseFailed + *r->body_error);
    return std::move(r->body);
}

}  // namespace corvanta::speech
