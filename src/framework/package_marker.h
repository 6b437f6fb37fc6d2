#pragma once
// The package marker: 27 bytes in the executable whose last three letters the packaging step
// writes, so that the program can tell how it was installed.
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace corvanta::fw {

// The text a 27-byte package marker names: "deb", "rpm", "appimage", "msi", "nsis", or none.
std::optional<std::string> bundle_type_of(std::string_view marker);
// What this executable's own marker names.
std::optional<std::string> own_bundle_type();
// The packaging step: writes `letters` (one of the five forms) into the one marker of an
// executable's bytes.
Result<void> patch_package_marker(std::string& image, std::string_view letters);

}  // namespace corvanta::fw
