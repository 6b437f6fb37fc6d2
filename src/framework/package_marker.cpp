#include "framework/package_marker.h"

namespace corvanta::fw {

namespace {

#ifndef CORVANTA_PACKAGE_TYPE
#define CORVANTA_PACKAGE_TYPE "NSS"
#endif
// The packaging step overwrites the last three letters in the installed executable; read
// through a volatile pointer so that the compiler cannot fold the comparison.
constexpr std::string_view kMarkerHead = "__CORVANTA_PACKAGE_TYPE_";
constexpr const char* kPackageKinds[][2] = {
    {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
volatile const char kPackageMarker[28] = "__CORVANTA_PACKAGE_TYPE_" CORVANTA_PACKAGE_TYPE;
static_assert(sizeof(kPackageMarker) == 28, "the marker is 27 bytes and a terminator");

}  // namespace

std::optional<std::string> bundle_type_of(std::string_view marker) {
    if (marker.size() != 27 || !marker.starts_with(kMarkerHead)) return std::nullopt;
    for (const auto& [letters, name] : kPackageKinds)
        if (marker.substr(24) == letters) return std::string(name);
    return std::nullopt;
}

std::optional<std::string> own_bundle_type() {
    char m[27];
    for (size_t i = 0; i < sizeof m; ++i) m[i] = kPackageMarker[i];
    return bundle_type_of(std::string_view(m, sizeof m));
}

Result<void> patch_package_marker(std::string& image, std::string_view letters) {
    bool known = false;
    for (const auto& k : kPackageKinds) known = known || letters == k[0];
    if (!known) return Error("unknown package type `" + std::string(letters) + "`");
    // The head also sits, alone, in the code that reads the marker: the marker is the one
    // occurrence followed by a known form and its terminator.
    size_t found = std::string::npos;
    int count = 0;
    for (size_t at = image.find(kMarkerHead); at != std::string::npos; at = image.find(kMarkerHead, at + 1)) {
        if (at + 28 > image.size() || image[at + 27] != '\0') continue;
        if (!bundle_type_of(std::string_view(image).substr(at, 27))) continue;
        found = at;
        ++count;
    }
    if (count != 1)
        return Error("expected one package marker, found " + std::to_string(count));
    image.replace(found + 24, 3, letters);
    return Ok();
}

}  // namespace corvanta::fw
