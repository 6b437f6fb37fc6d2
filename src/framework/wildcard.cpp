/*
 * Matches a whole text, byte by byte, against a pattern with "*", "?" and bracketed sets.
 * wildcard_match() walks both strings and asks match_set() about each set it meets.
 */
#include "framework/wildcard.h"

namespace corvanta::fw {

namespace {

// One bracketed set at p[0] == '['; returns the index after ']' or npos when unterminated.
size_t match_set(std::string_view p, char c, bool& matched) {
    size_t i = 1;
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool hit = false;
    // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
    bool first = true;
    for (; i < p.size() && (first || p[i] != ']'); first = false) {
        char lo = p[i];
        // A "-" just before the closing bracket is an ordinary member, so "[a-]" matches "a" or
        // "-".
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            if (lo <= c && c <= p[i + 2]) hit = true;
            i += 3;
        } else {
            if (lo == c) hit = true;
            ++i;
        }
    }
    if (i >= p.size()) return std::string_view::npos;
    matched = hit != negate;
    return i + 1;
}

}  // namespace

bool wildcard_match(std::string_view p, std::string_view t) {
    // Iterative with one backtrack point for the last "*": linear in practice, no recursion.
    size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (p[pi] == '[') {
                bool matched = false;
                size_t len = match_set(p.substr(pi), t[ti], matched);
                if (len != std::string_view::npos) {
                    if (matched) {
                        pi += len;
                        ++ti;
                        continue;
                    }
                } else if (t[ti] == '[') {  // an unterminated "[" stands for itself
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (p[pi] == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        // On a mismatch the last "*" takes one more byte and matching resumes after it. For "a*c"
        // and "abcc" it first takes "b", then "bc", and the final "c" fits.
        pi = star + 1;
        ti = ++mark;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Pattern left over after the text ends means no match, trailing stars aside.
    return pi == p.size();
}

}  // namespace corvanta::fw
