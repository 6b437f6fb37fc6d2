/*
 * Reads one JSON text strictly and words its errors in a fixed style of its own. parse rejects a
 * byte-order mark and blank text itself, then runs nlohmann's event parser, which calls Builder
 * for each token. Builder grows the value through a stack of open containers and stops at a
 * repeated key, or records where and why the syntax broke. parse then maps the library's message
 * to its own wording and adds the position, while describe and invalid_type word type mismatches
 * for values already read.
 */
#include "utils/strict_json.h"

#include <set>
#include <vector>

namespace corvanta::strict_json {
namespace {

using fw::Json;

std::string at(std::string_view text, size_t offset) {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') { ++line; col = 0; }
        else ++col;
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the value like nlohmann's DOM parser, but sees each key as it arrives.
class Builder : public nlohmann::json_sax<Json> {
public:
    // The parser holds a pointer to this object and stack_ may point at root, so a Builder must
    // stay in place while parsing.
    explicit Builder(Duplicates d) : dup_(d) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    // Puts the empty container into its parent first and then stacks a pointer to it, so children
    // are added directly in their final place.
    bool start_object(std::size_t) override {
        Json* j = place(Json::object());
        stack_.push_back({j, true, {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& f = stack_.back();
        // Each frame has its own key set, so the same key may occur in different objects, nested
        // ones included. Returning false makes the parser stop without calling parse_error.
        if (dup_ == Duplicates::Refuse && !f.keys.insert(k).second) {
            error_ = "duplicate field `" + k + "`";
            return false;
        }
        // Remembered until the value arrives, which may be a scalar or a whole container; place()
        // then uses it.
        f.key = k;
        return true;
    }
    bool end_object() override { stack_.pop_back(); return true; }
    bool start_array(std::size_t) override {
        Json* j = place(Json::array());
        stack_.push_back({j, false, {}, {}});
        return true;
    }
    bool end_array() override { stack_.pop_back(); return true; }

    // Only records the facts; parse() turns them into the message after the parser has returned.
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        position_ = position;
        message_ = ex.what();
        last_token_ = last_token;
        return false;
    }

    Json root;
    std::string error_;  // set by key()
    std::size_t position_ = 0;
    std::string message_, last_token_;
    bool inside_object() const { return !stack_.empty() && stack_.back().object; }
    bool inside_array() const { return !stack_.empty() && !stack_.back().object; }

private:
    // One container still open. The value pointer stays valid because its parent gets no further
    // element until this frame is popped; an append to the parent could move its elements.
    struct Frame {
        Json* value;
        bool object;
        std::set<std::string> keys;
        std::string key;
    };
    // Stores a value at the current spot and returns its address. With no open container it
    // becomes the root; in an object it goes under the last key, overwriting an earlier value,
    // which is how LastWins works; in an array it is appended.
    Json* place(Json v) {
        if (stack_.empty()) { root = std::move(v); return &root; }
        auto& f = stack_.back();
        if (f.object) {
            Json& slot = (*f.value)[f.key];
            slot = std::move(v);
            return &slot;
        }
        f.value->push_back(std::move(v));
        return &f.value->back();
    }
    bool put(Json v) { place(std::move(v)); return true; }

    Duplicates dup_;
    std::vector<Frame> stack_;
};

}  // namespace

// Scalars are shown with their value, as in "integer `5`" or "boolean `true`", while containers
// are named by kind alone, so the message does not grow with their content.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + fw::dump(v);
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "a value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The order of the checks matters: the mark and blank text are handled before the parser runs, and
// a duplicate key before any syntax message, since message_ is empty in that case.
fw::Result<Json> parse(std::string_view text, Duplicates duplicates) {
    // nlohmann skips a UTF-8 byte-order mark silently; this reader does not.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fw::Error("expected value" + at(text, 1));

    size_t first = 0;
    while (first < text.size() && is_ws(text[first])) ++first;
    if (first == text.size()) return fw::Error("EOF while parsing a value" + at(text, text.size()));

    Builder b(duplicates);
    // The last argument makes the parser reject anything but whitespace after the value.
    bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    if (ok) return std::move(b.root);

    if (!b.error_.empty()) return fw::Error(b.error_);

    const std::string& m = b.message_;
    auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
    // Must come before the table below, because "unexpected end of input" contains "expected end
    // of input" and would be taken for trailing characters. The container still open on the stack
    // decides which wording is used.
    if (has("unexpected end of input") || has("missing closing quote")) {
        const char* what = has("missing closing quote") ? "EOF while parsing a string"
                           : b.inside_object()          ? "EOF while parsing an object"
                           : b.inside_array()           ? "EOF while parsing a list"
                                                        : "EOF while parsing a value";
        return fw::Error(what + at(text, text.size()));
    }
    // The first match wins, so specific phrases stand before general ones: control characters, bad
    // UTF-8 and surrogates are also reported as "invalid string". String errors are tested before
    // the object key phrase, so a bad escape inside a key is named as such.
    const char* what = has("expected end of input")   ? "trailing characters"
                       : has("control character")     ? "control character (\\u0000-\\u001F) found while parsing a string"
                       : has("ill-formed UTF-8")      ? "invalid unicode code point"
                       : has("surrogate")             ? "lone leading surrogate in hex escape"
                       : has("invalid string")        ? "invalid escape"
                       : has("invalid number")        ? "invalid number"
                       : has("object separator")      ? "expected `:`"
                       : has("parsing object key")    ? "key must be a string"
                       : has("parsing object -")      ? "expected `,` or `}`"
                       : has("parsing array -")       ? "expected `,` or `]`"
                                                      : "expected value";
    return fw::Error(what + at(text, b.position_));
}

}  // namespace corvanta::strict_json
