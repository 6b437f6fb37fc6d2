// libFuzzer target for the endpoint's request reader: any bytes, fed whole or in pieces of any
// size, give the same requests (heads, bodies) and the same refusal; every step takes only what
// it was given, a body's bytes are the input's own, and what the reader keeps stays bounded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/http_request_parser.h"

namespace {

namespace fw = corvanta::fw;

struct Reading {
    std::vector<std::string> requests;  // method, path, origin, length, close and body of each
    int status = 0;
};

Reading read_all(std::string_view bytes, size_t piece) {
    fw::HttpRequestParser p;
    Reading r;
    std::string current;
    std::string pending;  // what a step left for the next call
    size_t at = 0;
    while ((at < bytes.size() || !pending.empty()) && !r.status) {
        const std::string_view fresh = bytes.substr(at, piece);
        at += fresh.size();
        pending.append(fresh);
        std::string_view in = pending;
        for (;;) {
            auto s = p.next(in);
            if (s.used > in.size()) std::abort();
            if (s.event == fw::HttpRequestParser::Event::Data &&
                (s.data.data() != in.data() || s.data.size() != s.used || s.data.empty()))
                std::abort();
            in.remove_prefix(s.used);
            using E = fw::HttpRequestParser::Event;
            if (s.event == E::Head) {
                const auto& h = p.head();
                current = h.method + ' ' + h.path + ' ' + h.origin.value_or("-") + ' ' +
                          (h.length ? std::to_string(*h.length) : "chunked") + (h.close ? " close" : "") + '\n';
            } else if (s.event == E::Data) {
                current.append(s.data);
            } else if (s.event == E::End) {
                r.requests.push_back(current);
                current.clear();
                p.reset();
            } else if (s.event == E::Fail) {
                if (s.status != 400 && s.status != 431 && s.status != 501) std::abort();
                r.status = s.status;
                break;
            }
            if (s.event == E::More) {
                if (!in.empty()) std::abort();
                break;
            }
        }
        pending = std::string(in);
        if (fresh.empty() && !pending.empty() && !r.status) break;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto whole = read_all(bytes, bytes.size() + 1);
    auto pieces = read_all(bytes, piece);
    if (whole.status != pieces.status || whole.requests != pieces.requests) std::abort();
    return 0;
}
