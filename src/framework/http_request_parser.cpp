#include "framework/http_request_parser.h"

#include <algorithm>
#include <cctype>

#include "utils/text.h"

namespace corvanta::fw {

namespace {

// The characters of a method or a header name.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
    }
    return true;
}

// A byte that may not stand in a head at all: controls other than the tab.
bool is_control(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Decimal digits only: no sign, no space, nothing past 2^64 - 1.
std::optional<uint64_t> parse_length(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A chunk's size: 1 to 16 hex digits, then nothing, or extensions after ';' (white space before it).
std::optional<uint64_t> parse_chunk_size(std::string_view line) {
    size_t n = 0;
    uint64_t v = 0;
    for (; n < line.size(); ++n) {
        char c = line[n];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        if (n == 16) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    if (n == 0) return std::nullopt;
    std::string_view rest = trim(line.substr(n));
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    for (char c : rest)
        if (is_control(c)) return std::nullopt;
    return v;
}

}  // namespace

void HttpRequestParser::reset() {
    state_ = State::Head;
    line_.clear();
    head_ = {};
    head_status_ = 400;
    blank_skipped_ = false;
    left_ = 0;
    trailers_ = 0;
}

HttpRequestParser::Step HttpRequestParser::fail(int status, size_t used) {
    state_ = State::Failed;
    std::string().swap(line_);
    Step s;
    s.event = Event::Fail;
    s.used = used;
    s.status = status;
    return s;
}

bool HttpRequestParser::take_line(std::string_view in, size_t limit, size_t& used, std::string_view& line, bool& bad) {
    bad = false;
    size_t nl = in.find('\n');
    std::string_view piece = in.substr(0, nl);
    // The line's CR is the one byte allowed past the limit.
    if (line_.size() + piece.size() > limit + 1) {
        bad = true;
        return false;
    }
    line_.append(piece);
    // Past the limit only the CR may stand.
    if (line_.size() > limit && line_.back() != '\r') {
        bad = true;
        return false;
    }
    if (nl == std::string_view::npos) {
        used = in.size();
        return false;
    }
    used = nl + 1;
    if (line_.empty() || line_.back() != '\r') {
        bad = true;
        return false;
    }
    line = std::string_view(line_).substr(0, line_.size() - 1);
    return true;
}

HttpRequestParser::Step HttpRequestParser::read_head(std::string_view in) {
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // A bare LF, a CR that no LF follows or a control byte: malformed at once, not at the
        // head's end or its time limit.
        if (c == '\n' ? line_.empty() || line_.back() != '\r' : !line_.empty() && line_.back() == '\r') return fail(400, i + 1);
        if (c != '\r' && c != '\n' && is_control(c)) return fail(400, i + 1);
        if (line_.size() >= kMaxHead + 4) return fail(431, i + 1);
        line_.push_back(c);
        // One empty line before the request line is passed over, as HTTP/1.1 asks of a server.
        if (line_ == "\r\n" && !blank_skipped_) {
            line_.clear();
            blank_skipped_ = true;
            continue;
        }
        const size_t n = line_.size();
        if (n >= 4 && line_.compare(n - 4, 4, "\r\n\r\n") == 0) {
            if (!parse_head(std::string_view(line_).substr(0, n - 2))) return fail(head_status_, i + 1);
            std::string().swap(line_);
            Step s;
            s.event = Event::Head;
            s.used = i + 1;
            if (head_.length) {
                left_ = *head_.length;
                state_ = left_ ? State::Length : State::Done;
            } else {
                state_ = State::ChunkSize;
            }
            return s;
        }
    }
    Step s;
    s.used = in.size();
    return s;
}

// `text`: the request line and the header lines, each ended by CRLF.
bool HttpRequestParser::parse_head(std::string_view text) {
    head_status_ = 400;
    size_t eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    std::string_view rest = text.substr(eol + 2);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    const bool http10 = version == "HTTP/1.0";
    head_.method = std::string(method);
    head_.path = std::string(target);
    head_.close = http10;
    bool chunked = false, has_length = false, has_host = false, coding = false;
    uint64_t length = 0;
    while (!rest.empty()) {
        size_t e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        rest = rest.substr(e + 2);
        size_t colon = h.find(':');
        // No folded lines, no white space before the colon.
        if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) return false;
        std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
        if (iequals(name, "Content-Length")) {
            auto n = parse_length(value);
            if (!n || has_length) return false;
            has_length = true;
            length = *n;
        } else if (iequals(name, "Transfer-Encoding")) {
            // Only chunked, once: any other coding is one this endpoint does not implement.
            if (coding || !iequals(value, "chunked")) head_status_ = 501;
            coding = true;
            chunked = true;
        } else if (iequals(name, "Host")) {
            if (has_host) return false;
            has_host = true;
        } else if (iequals(name, "Origin")) {
            if (head_.origin) return false;
            head_.origin = std::string(value);
        } else if (iequals(name, "Connection")) {
            for (size_t at = 0; at <= value.size();) {
                size_t comma = value.find(',', at);
                if (comma == std::string_view::npos) comma = value.size();
                if (iequals(trim(value.substr(at, comma - at)), "close")) head_.close = true;
                at = comma + 1;
            }
        } else if (iequals(name, "Expect")) {
            head_.expect_continue = iequals(value, "100-continue");
        }
    }
    // A length beside chunks, chunks in HTTP/1.0 or HTTP/1.1 with no host: framing that cannot be trusted.
    if ((chunked && (has_length || http10)) || (!http10 && !has_host)) {
        head_status_ = 400;
        return false;
    }
    if (head_status_ != 400) return false;
    if (chunked) head_.length = std::nullopt;
    else head_.length = length;
    return true;
}

HttpRequestParser::Step HttpRequestParser::next(std::string_view in) {
    // Lines are taken one after the other; `before` counts the input they used.
    size_t before = 0;
    auto more = [&](size_t used) { return Step{Event::More, before + used, {}, 0}; };
    for (;;) {
        size_t used = 0;
        std::string_view line;
        bool bad = false;
        switch (state_) {
            case State::Head: {
                Step s = read_head(in);
                s.used += before;
                return s;
            }
            case State::Failed: return fail(400, before);
            case State::Done: return Step{Event::End, before, {}, 0};
            case State::Length:
            case State::ChunkData: {
                if (in.empty()) return more(0);
                auto take = static_cast<size_t>(std::min<uint64_t>(left_, in.size()));
                left_ -= take;
                if (!left_) state_ = state_ == State::Length ? State::Done : State::ChunkEnd;
                return Step{Event::Data, before + take, in.substr(0, take), 0};
            }
            case State::ChunkSize: {
                if (!take_line(in, kMaxLine, used, line, bad)) return bad ? fail(400, before + used) : more(used);
                auto n = parse_chunk_size(line);
                line_.clear();
                if (!n) return fail(400, before + used);
                left_ = *n;
                state_ = *n ? State::ChunkData : State::Trailer;
                break;
            }
            case State::ChunkEnd: {
                // Nothing but CRLF after a chunk's data.
                if (!take_line(in, 0, used, line, bad)) return bad ? fail(400, before + used) : more(used);
                line_.clear();
                state_ = State::ChunkSize;
                break;
            }
            case State::Trailer: {
                if (!take_line(in, kMaxLine, used, line, bad)) return bad ? fail(400, before + used) : more(used);
                trailers_ += line.size() + 2;
                const bool end = line.empty();
                const size_t colon = line.find(':');
                const bool field = colon != std::string_view::npos && is_token(line.substr(0, colon)) &&
                               std::none_of(line.begin(), line.end(), is_control);
                line_.clear();
                if (trailers_ > kMaxTrailers || (!end && !field)) return fail(400, before + used);
                if (end) state_ = State::Done;
                break;
            }
        }
        before += used;
        in.remove_prefix(used);
    }
}

}  // namespace corvanta::fw
