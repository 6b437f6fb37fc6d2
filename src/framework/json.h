#pragma once
// JSON conventions: objects built at run time use Json (keys in ascending byte order); declared
// records use OJson (declaration order). Output is compact and never throws on invalid UTF-8.
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "framework/texts.h"

namespace corvanta::fw {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

std::string dump(const Json& j);
std::string dump(const OJson& j);
std::string dump_pretty(const Json& j);  // two-space indentation

// A 32-bit float as the shortest decimal that reads back as the same float (non-finite -> null).
OJson f32(float v);

// Everything a page sends is nested at most this deep; a deeper value is refused unread.
inline constexpr size_t kMaxArgDepth = 128;

// Byte arrays that crossed beside the argument text: in the text, the string
// "\u0000<nonce>:<index>" stands for part <index>. `keep` holds the memory the parts point into.
struct ByteParts {
    std::string nonce;
    std::vector<std::string_view> parts;
    std::shared_ptr<const void> keep;
    // The part a marker's index text names: 1 to 9 decimal digits, in range; none otherwise.
    std::optional<size_t> index_of(std::string_view digits) const;
};

// Reads a page's argument text: one JSON value, objects in the page's key order (a repeated key
// keeps its first place and its last value, as in the page). Iterative: no input exhausts the
// stack. Errors: kTooDeep, or "invalid JSON" for anything else. With `bytes`, each string that
// names one of its parts is read as a binary value holding that part's bytes, one level deeper
// for the depth limit, as the array it stands for would be.
Result<OJson> read_args(std::string_view text, const ByteParts* bytes = nullptr);

// Binary values in `j` (byte parts) become the arrays of numbers they stand for, for a reader
// that takes any JSON. Iterative.
template <class J>
void bytes_as_numbers(J& j) {
    std::vector<J*> todo{&j};
    while (!todo.empty()) {
        J* v = todo.back();
        todo.pop_back();
        if (v->is_binary()) {
            const auto& b = v->get_binary();
            typename J::array_t a(b.begin(), b.end());
            *v = std::move(a);
        } else if (v->is_structured()) {
            for (auto& e : *v) todo.push_back(&e);
        }
    }
}

}  // namespace corvanta::fw
