/*
 * Turns one JSON text into a value through nlohmann's SAX interface, and turns each refusal into a
 * message that mostly ends in a line and column. read() rejects a byte-order mark and blank input
 * itself, then lets the parser drive a Builder, whose callbacks place each value in the tree and
 * stop the parse by returning false. The reason for a stop stays in the Builder's fields, which
 * read() examines afterwards. Apart from that path, kind() words a value's type for the callers'
 * type errors.
 */
#include "framework/strict_json.h"

#include <set>
#include <type_traits>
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

// Refuse stops at the second use of a key and LastWins overwrites the first value. KeepAll stores
// both, which place() can do only for OJson.
enum class Keys { Refuse, LastWins, KeepAll };

// The byte offset just past the bracket that opens level max_depth + 1. The parser stopped
// there, so the text before it is well-formed and only strings need skipping.
size_t past_depth(std::string_view text, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string
            // and brackets inside strings never change the depth.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 1 and "[[1]]", the bracket at index 1 raises the depth to 2 and the
            // result is 2, reported as column 2.
            if (++depth > max_depth) return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Builds the value like nlohmann's DOM parser, but sees each key as it arrives and each level
// before anything deeper is read.
template <class J>
class Builder : public nlohmann::json_sax<J> {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    Builder(Keys keys, size_t max_depth) : keys_(keys), max_depth_(max_depth) {}

    bool null() override { return put(J(nullptr)); }
    bool boolean(bool v) override { return put(J(v)); }
    bool number_integer(number_integer_t v) override { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
    bool string(string_t& v) override { return put(J(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(J::object(), true); }
    // Holds the key in the open object's frame until its value arrives. The set is filled only
    // under Refuse, and the key is copied into it before being moved into the frame.
    bool key(string_t& k) override {
        auto& f = stack_.back();
        if (keys_ == Keys::Refuse && !f.keys.insert(k).second) {
            error_ = "duplicate field `" + k + "`";
            return false;
        }
        f.key = std::move(k);
        return true;
    }
    // The finished container already sits in its parent, so closing it only drops the frame.
    bool end_object() override { stack_.pop_back(); return true; }
    bool start_array(std::size_t) override { return open(J::array(), false); }
    bool end_array() override { stack_.pop_back(); return true; }

    // Called by the parser for syntax errors only. When a Builder callback returns false this is
    // not called, so message_ stays empty then.
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        position_ = position;
        message_ = ex.what();
        last_token_ = last_token;
        return false;
    }

    J root;
    std::string error_;  // set by key()
    bool too_deep_ = false;
    std::size_t position_ = 0;
    std::string message_, last_token_;
    // After a failed parse the stack still shows which container was open, and read() words its
    // end-of-input errors from that.
    bool inside_object() const { return !stack_.empty() && stack_.back().object; }
    bool inside_array() const { return !stack_.empty() && !stack_.back().object; }

private:
    // One open container: value points at its place inside root or its parent, and key is the
    // member name waiting for a value.
    struct Frame {
        J* value;
        bool object;
        std::set<std::string> keys;
        std::string key;
    };
    bool open(J v, bool object) {
        // The stack holds the containers already open, so with max_depth 2 the third nested
        // bracket is refused before anything is built for it.
        if (stack_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        J* j = place(std::move(v));
        stack_.push_back({j, object, {}, {}});
        return true;
    }
    // Open containers are never moved: a parent grows only after its open child is closed.
    J* place(J v) {
        // No open container means this is the top-level value.
        if (stack_.empty()) { root = std::move(v); return &root; }
        auto& f = stack_.back();
        if (!f.object) {
            f.value->push_back(std::move(v));
            return &f.value->back();
        }
        if constexpr (std::is_same_v<J, fw::OJson>) {
            if (keys_ == Keys::KeepAll) {
                auto& members = f.value->template get_ref<fw::OJson::object_t&>();
                // The ordered map's own insertion looks for an existing key first. Appending
                // through its underlying vector skips that search, so a repeated key becomes a
                // second member.
                static_cast<fw::OJson::object_t::Container&>(members).emplace_back(f.key, std::move(v));
                return &members.back().second;
            }
        }
        // Finds or creates the member, then overwrites it: under LastWins {"a":1,"a":2} ends with
        // 2. Under Refuse, key() has already stopped a repeat.
        J& slot = (*f.value)[f.key];
        slot = std::move(v);
        return &slot;
    }
    bool put(J v) { place(std::move(v)); return true; }

    Keys keys_;
    size_t max_depth_;
    std::vector<Frame> stack_;
};

}  // namespace

namespace {

template <class J>
std::string kind(const J& v) {
    switch (v.type()) {
        case J::value_t::null: return "null";
        case J::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
        case J::value_t::number_integer: return "integer `" + v.dump() + "`";
        case J::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case J::value_t::number_float: return "floating point `" + v.dump() + "`";
        case J::value_t::string: return "string " + fw::dump(v);
        case J::value_t::array: return "a sequence";
        case J::value_t::object: return "a map";
        default: return "a value";
    }
}

}  // namespace

std::string describe(const Json& v) { return kind(v); }
std::string describe(const fw::OJson& v) { return kind(v); }

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_type(const fw::OJson& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

namespace {

template <class J>
Result<J> read(std::string_view text, Keys keys, size_t max_depth) {
    // nlohmann skips a UTF-8 byte-order mark silently; this reader does not.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return Error("expected value" + at(text, 1));

    size_t first = 0;
    while (first < text.size() && is_ws(text[first])) ++first;
    if (first == text.size()) return Error("EOF while parsing a value" + at(text, text.size()));

    Builder<J> b(keys, max_depth);
    // The final true demands the end of input after the value, so "1 2" fails instead of yielding
    // 1.
    bool ok = J::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    if (ok) return std::move(b.root);

    // The Builder's own reasons come first, because the parser leaves no message when a callback
    // stopped it.
    if (!b.error_.empty()) return Error(b.error_);
    if (b.too_deep_) return Error("recursion limit exceeded" + at(text, past_depth(text, max_depth)));

    const std::string& m = b.message_;
    auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
    // A missing closing quote is also an "invalid string" to nlohmann, so it has to be caught
    // before the table below.
    if (has("unexpected end of input") || has("missing closing quote")) {
        const char* what = has("missing closing quote") ? "EOF while parsing a string"
                           : b.inside_object()          ? "EOF while parsing an object"
                           : b.inside_array()           ? "EOF while parsing a list"
                                                        : "EOF while parsing a value";
        return Error(what + at(text, text.size()));
    }
    // These are fragments of nlohmann's message texts, so a library change in wording would fall
    // through to "expected value". Order matters: control characters, ill-formed UTF-8 and
    // surrogates are all reported as "invalid string" too, and must be tested before that general
    // case.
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
    return Error(what + at(text, b.position_));
}

}  // namespace

// Duplicates offers no way to keep both values, since place() does that for OJson alone.
Result<Json> parse(std::string_view text, Duplicates duplicates, size_t max_depth) {
    return read<Json>(text, duplicates == Duplicates::Refuse ? Keys::Refuse : Keys::LastWins, max_depth);
}

// A repeated key is no error here: {"a":1,"a":2} gives two members in that order, so a caller that
// cares must walk the members.
Result<fw::OJson> parse_members(std::string_view text, size_t max_depth) {
    return read<fw::OJson>(text, Keys::KeepAll, max_depth);
}

}  // namespace corvanta::strict_json
