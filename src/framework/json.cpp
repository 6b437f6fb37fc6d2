/*
 * Writes JSON text, reads a page's arguments into an ordered tree, and carries byte arrays beside
 * the text in both directions. On the way in, read_args drives a SAX builder that keeps a stack of
 * open containers and swaps marker strings for the bytes they name. On the way out,
 * append_byte_part writes such markers and stores the bytes, and with_byte_arrays later expands
 * them into number arrays. Both directions rely on one nonce per text to tell a marker from an
 * ordinary string.
 */
#include "framework/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "framework/json_text.h"
#include "utils/secret.h"
#include "utils/utf8.h"

namespace corvanta::fw {

// The replace handler writes U+FFFD for invalid UTF-8, where the library's default handler would
// throw. An indent of -1 keeps the output on one line.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string dump_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

OJson f32(float v) {
    // JSON has no NaN or infinity. For finite values, 0.1f goes through the text "0.1" and prints
    // as 0.1; a plain cast to double would print 0.10000000149011612.
    if (!std::isfinite(v)) return nullptr;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    *r.ptr = 0;
    // The double nearest to the float's shortest decimal prints back as that decimal.
    return std::strtod(buf, nullptr);
}

namespace {

// Builds the value while the parser reads, so the depth is checked before anything deeper is
// looked at; keys go straight to the end of their object (the ordered map's own insert searches).
class ArgsBuilder : public nlohmann::json_sax<OJson> {
public:
    explicit ArgsBuilder(const ByteParts* bytes) : bytes_(bytes) {}

    bool null() override { return put(OJson(nullptr)); }
    bool boolean(bool v) override { return put(OJson(v)); }
    bool number_integer(number_integer_t v) override { return put(OJson(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(OJson(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(OJson(v)); }
    bool string(string_t& v) override {
        if (auto part = byte_part(v)) {
            // A byte part stands for an array, so it needs a free level as open() does: with 128
            // containers open it is refused, though a plain string there is accepted.
            if (stack_.size() >= kMaxArgDepth) {
                too_deep = true;
                return false;
            }
            const auto* d = reinterpret_cast<const uint8_t*>(part->data());
            return put(OJson::binary(OJson::binary_t::container_type(d, d + part->size())));
        }
        return put(OJson(std::move(v)));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(OJson::object()); }
    bool start_array(std::size_t) override { return open(OJson::array()); }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    // The closed value already sits inside its parent, so only the frame goes.
    bool end_object() override { stack_.pop_back(); return true; }
    bool end_array() override { stack_.pop_back(); return true; }
    // Returning false stops the parse without an exception; too_deep stays unset, which lets
    // read_args tell bad syntax from excess depth.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    OJson root;
    bool too_deep = false;

private:
    struct Frame {
        OJson* value;
        std::string key;
        std::unordered_map<std::string, size_t> index;  // key -> place, objects only
    };
    bool open(OJson v) {
        if (stack_.size() >= kMaxArgDepth) {
            too_deep = true;
            return false;
        }
        OJson* slot = place(std::move(v));
        stack_.push_back({slot, {}, {}});
        return true;
    }
    bool put(OJson v) {
        place(std::move(v));
        return true;
    }
    // Open containers are never moved: a parent grows only after its open child is closed.
    OJson* place(OJson v) {
        // No open container means this is the top-level value.
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        auto& f = stack_.back();
        if (f.value->is_array()) {
            f.value->push_back(std::move(v));
            return &f.value->back();
        }
        OJson::object_t::Container& members = f.value->get_ref<OJson::object_t&>();
        // For {"a":1,"b":2,"a":3} the index gives a place 0 and b place 1; the second a finds
        // place 0 and overwrites it, leaving a:3, b:2. The hash lookup spares a search through the
        // members for each key.
        auto [it, fresh] = f.index.try_emplace(std::move(f.key), members.size());
        if (!fresh) {
            members[it->second].second = std::move(v);
            return &members[it->second].second;
        }
        members.emplace_back(it->first, std::move(v));
        return &members.back().second;
    }
    // The part a marker string names: "\0" nonce ":" and 1 to 9 digits of an index in range.
    std::optional<std::string_view> byte_part(std::string_view s) const {
        // The 3 counts the NUL, the colon and at least one digit, which also keeps the
        // s[nonce.size()] read below in range. A string that fails any test here stays an ordinary
        // string.
        if (!bytes_ || s.size() < bytes_->nonce.size() + 3 || s[0] != '\0') return std::nullopt;
        s.remove_prefix(1);
        if (s.substr(0, bytes_->nonce.size()) != bytes_->nonce || s[bytes_->nonce.size()] != ':') return std::nullopt;
        s.remove_prefix(bytes_->nonce.size() + 1);
        auto index = bytes_->index_of(s);
        if (!index) return std::nullopt;
        return bytes_->parts[*index];
    }
    const ByteParts* bytes_;
    std::vector<Frame> stack_;
};

}  // namespace

std::optional<size_t> ByteParts::index_of(std::string_view digits) const {
    // Nine digits reach at most 999999999, so the sum below cannot overflow. Leading zeros are
    // accepted: "007" is 7.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    size_t index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<size_t>(c - '0');
    }
    if (index >= parts.size()) return std::nullopt;
    return index;
}

Result<OJson> read_args(std::string_view text, const ByteParts* bytes) {
    ArgsBuilder b(bytes);
    // The final true is strict mode: text left over after the first value fails the parse.
    bool ok = OJson::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
    if (ok) return std::move(b.root);
    return Error(b.too_deep ? kTooDeep : kInvalidJson);
}

void append_byte_part(JsonText& out, std::vector<uint8_t> bytes) {
    // Made once, with the first part, so a single marker prefix finds them all in
    // with_byte_arrays. The index written below is the part count before the push, which is the
    // place the new part takes.
    if (out.nonce.empty()) out.nonce = random_key().substr(0, 16);
    out.text += "\"\\u0000" + out.nonce + ":";
    append_number(out.text, out.parts.size());
    out.text += '"';
    out.parts.push_back(std::move(bytes));
}

std::string with_byte_arrays(JsonText&& answer) {
    if (answer.parts.empty()) return std::move(answer.text);
    const std::string marker = "\"\\u0000" + answer.nonce + ":";
    const std::string& in = answer.text;
    size_t total = in.size();
    // A byte takes at most three digits and a comma, so one reservation covers the result when
    // each part is named once.
    for (const auto& p : answer.parts) total += p.size() * 4;
    std::string out;
    out.reserve(total);
    size_t at = 0;
    for (;;) {
        size_t hit = in.find(marker, at);
        size_t digits = hit + marker.size();
        size_t end = hit == std::string::npos ? hit : in.find('"', digits);
        if (end == std::string::npos) break;
        size_t index = 0;
        auto r = std::from_chars(in.data() + digits, in.data() + end, index);
        // Text between the colon and the quote that is not wholly a number, or an index out of
        // range, leaves the string as it was.
        if (r.ptr != in.data() + end || index >= answer.parts.size()) {
            out.append(in, at, end + 1 - at);
        } else {
            out.append(in, at, hit - at);
            append_byte_array(out, answer.parts[index]);
            // Swapping frees the buffer at once, where clear() would keep its capacity, so parts
            // and their text do not all pile up in memory. A second marker for the same index
            // would get an empty array.
            std::vector<uint8_t>().swap(answer.parts[index]);
        }
        at = end + 1;
    }
    out.append(in, at, std::string::npos);
    // `in` refers to answer.text, so the reset has to follow the last append.
    answer = {};
    return out;
}

}  // namespace corvanta::fw
