#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4). Decoding accepts only
// the canonical form: no whitespace, no line breaks, no missing padding, no stray bits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace corvanta::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<uint8_t>& bytes);

// The decoded bytes, or a message naming the first offending symbol or the length fault.
Result<std::string> decode(std::string_view text);

}  // namespace corvanta::base64
