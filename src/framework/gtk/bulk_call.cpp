#include "framework/gtk/bulk_call.h"

#include "framework/json.h"

namespace corvanta::fw::gtk {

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

}  // namespace

Result<BulkCall> read_bulk_call(std::string_view body) {
    std::string_view key, name, layout;
    if (!take_line(body, key) || !take_line(body, name) || !take_line(body, layout)) return invalid();
    auto cmd = read_args(name);
    auto parts = read_args(layout);
    if (!cmd || !cmd->is_string() || !parts || !parts->is_array() || parts->empty() || !(*parts)[0].is_string())
        return invalid();
    BulkCall call{std::string(key), cmd->get<std::string>(), {}, {(*parts)[0].get<std::string>(), {}, {}}};
    auto& bytes = call.bytes.parts;
    for (size_t i = 1; i < parts->size(); ++i) {
        const auto& n = (*parts)[i];
        if (!n.is_number_unsigned() || n.get<uint64_t>() > body.size()) return invalid();
        bytes.push_back(body.substr(0, n.get<size_t>()));
        body.remove_prefix(n.get<size_t>());
    }
    call.args_json = std::string(body);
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

}  // namespace corvanta::fw::gtk
