#pragma once
// The framework's path facility: names of paths, joined and resolved, and the app's folders.
#include <filesystem>
#include <string>

#include "framework/app.h"

namespace corvanta::fw {

Facility facility_path();

// Lexical normal form without a trailing separator ("." for an empty result).
std::string normal_path(const std::filesystem::path& p);

}  // namespace corvanta::fw
