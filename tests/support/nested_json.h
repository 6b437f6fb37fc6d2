#pragma once
// JSON text nested a given number of levels deep, for the readers' depth bound.
#include <cstddef>
#include <string>

namespace corvanta::testing {

// The depths every reader is tried at: well within, at the bound, one past it, and far past it.
inline constexpr size_t kDepthRows[] = {10, 128, 129, 100000};

// Arrays `levels` deep around the number 1.
inline std::string nested_arrays(size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// An object with `members` (text, may be empty) and a key "x" whose arrays make the whole
// text `levels` deep (levels >= 1); the key is one no reader lists.
inline std::string deep_object(const std::string& members, size_t levels) {
    return "{" + members + (members.empty() ? "" : ",") + "\"x\":" + nested_arrays(levels - 1) + "}";
}

}  // namespace corvanta::testing
