#pragma once
// Secrets: keys made from the OS's random source, compared in constant time.
#include <string>
#include <string_view>

namespace corvanta {

// 128 random bits as hex, from the OS.
std::string random_key();
// Compares in the same time whatever the texts hold, for secrets.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace corvanta
