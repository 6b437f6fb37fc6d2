#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Nothing when `bytes` is well-formed; otherwise names its first maximal ill-formed subpart:
// "invalid utf-8 sequence of {n} bytes from index {i}", or "incomplete utf-8 byte sequence from
// index {i}" when the input ends inside it.
std::optional<std::string> utf8_error(std::string_view bytes);

// Decodes `bytes` as UTF-8 and re-encodes it, replacing every maximal ill-formed subpart by
// U+FFFD (the WHATWG Encoding decoder, as TextDecoder does). A BOM is kept, not stripped.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvanta
