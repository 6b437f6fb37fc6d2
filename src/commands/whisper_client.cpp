#include "commands/whisper_client.h"

#include "utils/strict_json.h"
#include "utils/utf8.h"

namespace corvanta::speech {
namespace {

using fw::Json;

constexpr const char* kRequestFailed = "Whisper request failed: ";

fw::Result<std::string> string_field(const Json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return fw::Error(std::string("missing field `") + key + "`");
        return std::string();
    }
    if (!it->is_string()) return fw::Error(strict_json::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

fw::Result<double> number_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return fw::Error(std::string("missing field `") + key + "`");
    if (!it->is_number()) return fw::Error(strict_json::invalid_type(*it, "f64"));
    return it->get<double>();
}

fw::Result<WhisperSegment> read_segment(const Json& v) {
    if (!v.is_object()) return fw::Error(strict_json::invalid_type(v, "struct WhisperSegment"));
    WhisperSegment s;
    auto start = number_field(v, "start");
    if (!start) return std::move(start).take_error();
    auto end = number_field(v, "end");
    if (!end) return std::move(end).take_error();
    auto text = string_field(v, "text", true);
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

std::string transcription_endpoint(std::string_view host) {
    std::string h(host);
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + kTranscribePath;
}

std::string effective_processed_text(const WhisperResponse& r) { return r.processed_text ? *r.processed_text : r.text; }

fw::Result<WhisperResponse> read_whisper_response(std::string_view body) {
    auto parsed = strict_json::parse(body);
    if (!parsed) return std::move(parsed).take_error();
    const Json& v = *parsed;
    if (!v.is_object()) return fw::Error(strict_json::invalid_type(v, "struct WhisperResponse"));

    WhisperResponse r;
    auto it = v.find("text");
    if (it == v.end()) return fw::Error("missing field `text`");
    if (!it->is_string()) return fw::Error(strict_json::invalid_type(*it, "a string"));
    r.text = it->get<std::string>();

    if (auto s = v.find("segments"); s != v.end() && !s->is_null()) {
        if (!s->is_array()) return fw::Error(strict_json::invalid_type(*s, "a sequence"));
        std::vector<WhisperSegment> list;
        list.reserve(s->size());
        for (const auto& e : *s) {
            auto seg = read_segment(e);
            if (!seg) return std::move(seg).take_error();
            list.push_back(std::move(*seg));
        }
        r.segments = std::move(list);
    }
    if (auto p = v.find("processed_text"); p != v.end() && !p->is_null()) {
        if (!p->is_string()) return fw::Error(strict_json::invalid_type(*p, "a string"));
        r.processed_text = p->get<std::string>();
    }
    return r;
}

fw::Result<std::pair<std::string, std::string>> read_whisper_lenient(std::string_view body) {
    auto parsed = strict_json::parse(body, strict_json::Duplicates::LastWins);
    if (!parsed) return std::move(parsed).take_error();
    const Json& v = *parsed;
    if (!v.is_object()) return std::pair<std::string, std::string>{};
    std::string text;
    if (auto t = v.find("text"); t != v.end() && t->is_string()) text = t->get<std::string>();
    std::string processed = text;
    if (auto p = v.find("processed_text"); p != v.end() && p->is_string()) processed = p->get<std::string>();
    return std::pair{std::move(text), std::move(processed)};
}

std::vector<http::Part> build_form(FormOptions o) {
    std::vector<http::Part> parts;
    parts.push_back(http::file_part("file", std::move(o.audio), std::move(o.filename), std::move(o.content_type)));
    parts.push_back(http::text_part("model", kModel));
    parts.push_back(http::text_part("response_format", kResponseFormat));
    parts.push_back(http::text_part("language", std::move(o.language)));
    if (!o.prompt.empty()) parts.push_back(http::text_part("prompt", std::move(o.prompt)));
    if (!o.hotwords.empty()) parts.push_back(http::text_part("hotwords", std::move(o.hotwords)));
    return parts;
}

fw::Result<std::string> bearer_token(const std::optional<std::string>& given, const fw::EnvFn& env) {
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
    const long status = r->head.status;
    if (status < 200 || status > 299) {
        std::string text = r->body_error ? std::string() : http::body_text(*r);
        return fw::Error("Whisper API error (" + std::to_string(status) + "): " + text);
    }
    if (r->body_error) return fw::Error(kParseFailed + *r->body_error);
    return std::move(r->body);
}

}  // namespace corvanta::speech
