#include "framework/bulk_call.h"

#include "framework/json.h"

namespace corvanta::fw {

namespace {

Error invalid() { return Error("invalid message"); }

// The next line of `rest`, which loses it and its newline; none when there is no newline.
bool take_line(std::string_view& rest, std::string_view& line) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;
    line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return true;
}

// Reads all but the argument text, which starts at `text_at` of the body.
Result<BulkCall> read_layout(std::string_view body, size_t& text_at) {
    const size_t size = body.size();
    std::string_view key, name, layout;
    if (!take_line(body, key) || !take_line(body, name) || !take_line(body, layout)) return invalid();
    auto cmd = read_args(name);
    auto parts = read_args(layout);
    if (!cmd || !cmd->is_string() || !parts || !parts->is_array() || parts->empty() || !(*parts)[0].is_string())
        return invalid();
    BulkCall call{std::string(key), cmd->get<std::string>(), {}, {(*parts)[0].get<std::string>(), {}, {}}};
    auto& bytes = call.bytes.parts;
    size_t at = 0;  // the parts so far, from the start of `body`
    for (size_t i = 1; i < parts->size(); ++i) {
        const auto& n = (*parts)[i];
        if (!n.is_number_unsigned() || n.get<uint64_t>() > body.size() - at) return invalid();
        bytes.push_back(body.substr(at, n.get<size_t>()));
        at += n.get<size_t>();
    }
    body = body.substr(at);
    text_at = size - body.size();
    if (bytes.empty()) return call;
    const std::string& nonce = call.bytes.nonce;
    if (nonce.empty()) return invalid();
    // Every marker in the text must name a part; the reader of the arguments puts them in.
    // JSON.stringify writes the marker's NUL as \u0000.
    const std::string marker = "\"\\u0000" + nonce + ":";
    for (size_t at = 0;;) {
        size_t hit = body.find(marker, at);
        if (hit == std::string_view::npos) break;
        size_t digits = hit + marker.size(), end = body.find('"', digits);
        if (end == std::string_view::npos || !call.bytes.index_of(body.substr(digits, end - digits))) return invalid();
        at = end + 1;
    }
    return call;
}

}  // namespace

Result<BulkCall> read_bulk_call(std::string_view body) {
    size_t text_at = 0;
    auto call = read_layout(body, text_at);
    if (call) call->args_json = std::string(body.substr(text_at));
    return call;
}

Result<BulkCall> read_bulk_call(std::string&& body) {
    auto kept = std::make_shared<std::string>(std::move(body));
    size_t text_at = 0;
    auto call = read_layout(*kept, text_at);
    if (!call) return call;
    if (call->bytes.parts.empty()) {
        kept->erase(0, text_at);
        call->args_json = std::move(*kept);
    } else {
        call->args_json = kept->substr(text_at);
        call->bytes.keep = std::move(kept);
    }
    return call;
}

}  // namespace corvanta::fw
