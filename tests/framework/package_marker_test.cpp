/*
 * Checks how a package kind is read from a marker string and how packaging overwrites that marker
 * inside a program image. Both sides share one layout: a fixed 24-character head followed by three
 * capital letters. The second test patches a copy of an image and reads the result back through
 * bundle_type_of, so writer and reader are held to the same format.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/package_marker.h"

using namespace corvanta;

TEST(PackageMarker, NamesFiveKindsAndNothingElse) {
    struct Case { std::string marker; std::optional<std::string> kind; };
    const std::string head = "__CORVANTA_PACKAGE_TYPE_";
    const Case cases[] = {{head + "DEB", "deb"},      {head + "RPM", "rpm"}, {head + "APP", "appimage"},
                          {head + "MSI", "msi"},      {head + "NSS", "nsis"}, {head + "deb", std::nullopt},
                          {head + "XYZ", std::nullopt}, {head + "DE", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(fw::bundle_type_of(c.marker), c.kind) << c.marker;
}

TEST(PackageMarker, PackagingWritesTheLettersIntoTheOneMarker) {
    const std::string head = "__CORVANTA_PACKAGE_TYPE_";
    // The head also stands alone where the marker is read, as in the program image.
    const std::string image = std::string("\x7f" "ELF") + head + '\0' + "code" + head + "NSS" + '\0' + "tail";
    // Patching happens in place, so the untouched image stays available for comparison of size and
    // content.
    std::string patched = image;
    ASSERT_TRUE(fw::patch_package_marker(patched, "DEB").ok());
    EXPECT_EQ(patched.size(), image.size());
    // The last head is the one with letters; the first is followed directly by a NUL. Equal sizes
    // let the same offset serve both strings.
    size_t at = patched.rfind(head);
    // 24 characters of head plus 3 letters make 27; a longer view would take in the NUL and the
    // tail.
    EXPECT_EQ(fw::bundle_type_of(std::string_view(patched).substr(at, 27)), std::optional<std::string>("deb"));
    EXPECT_EQ(fw::bundle_type_of(std::string_view(image).substr(at, 27)), std::optional<std::string>("nsis"));

    struct Case { std::string image; const char* letters; const char* error; };
    // The last row has X where the NUL should follow NSS, so it counts as no marker.
    const Case refused[] = {
        {image, "XYZ", "unknown package type `XYZ`"},
        {image, "deb", "unknown package type `deb`"},
        {"no marker here", "DEB", "expected one package marker, found 0"},
        {image + head + "RPM" + '\0', "DEB", "expected one package marker, found 2"},
        {head + "NSSX", "DEB", "expected one package marker, found 0"},
    };
    for (const auto& c : refused) {
        std::string copy = c.image;
        auto r = fw::patch_package_marker(copy, c.letters);
        ASSERT_FALSE(r.ok()) << c.letters;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(copy, c.image) << "a refused patch changes nothing";
    }
}

