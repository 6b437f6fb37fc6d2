#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8 and re-encodes it, replacing every maximal ill-formed subpart by
// U+FFFD (the WHATWG Encoding decoder, as TextDecoder does). A BOM is kept, not stripped.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvanta
