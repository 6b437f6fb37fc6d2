/*
 * Holds the packaging settings as plain data: small structs for each platform and installer,
 * gathered in BundleSettings with their defaults in place. Choices between forms are variants, and
 * values that may be left out are optionals, so "not given" stays distinct from an empty text or
 * list. Every struct compares member by member, which lets two whole settings trees be compared
 * with one ==.
 */
#pragma once
// The packaging section of the configuration. The running program reads only the side-program
// list and the web-view runtime form; everything else is for the packaging step.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvanta::context {

// A tag without data: holding it in PackageFormats means every format, as opposed to one named
// format or a list of names.
struct AllFormats {
    bool operator==(const AllFormats&) const = default;
};
using PackageFormats = std::variant<AllFormats, std::string, std::vector<std::string>>;

// How the Windows installer provides the web-view runtime.
struct RuntimeSkip {
    // The variant's == needs an == on each alternative, even an empty one; two values of an empty
    // struct are equal.
    bool operator==(const RuntimeSkip&) const = default;
};
struct RuntimeDownloadBootstrapper {
    bool silent = true;
    bool operator==(const RuntimeDownloadBootstrapper&) const = default;
};
struct RuntimeEmbedBootstrapper {
    bool silent = true;
    bool operator==(const RuntimeEmbedBootstrapper&) const = default;
};
struct RuntimeOfflineInstaller {
    bool silent = true;
    bool operator==(const RuntimeOfflineInstaller&) const = default;
};
// Unlike the other choices this one has no usable default: path is empty until set.
struct RuntimeFixed {
    std::string path;
    bool operator==(const RuntimeFixed&) const = default;
};
using WebviewRuntimeInstall = std::variant<RuntimeSkip, RuntimeDownloadBootstrapper, RuntimeEmbedBootstrapper,
                                           RuntimeOfflineInstaller, RuntimeFixed>;

using FileMap = std::map<std::string, std::string>;
using ResourceFiles = std::variant<std::vector<std::string>, FileMap>;

struct FileAssociation {
    std::vector<std::string> ext;
    std::optional<std::string> name, description, role, mimeType;
    bool operator==(const FileAssociation&) const = default;
};

struct WindowsInstaller {
    std::optional<std::string> digestAlgorithm, certificateThumbprint, timestampUrl;
    bool timestampProtocol = false;
    // Named explicitly because a default-built variant would hold its first alternative,
    // RuntimeSkip.
    WebviewRuntimeInstall webviewRuntimeInstall = RuntimeDownloadBootstrapper{true};
    std::optional<std::string> webviewFixedRuntimePath;  // the further text, unset
    bool allowDowngrade = true;
    // Unset and an empty map are different values here, and they compare unequal; the same holds
    // for nsis.
    std::optional<std::map<std::string, std::string>> msi;
    std::optional<std::map<std::string, std::string>> nsis;
    std::optional<std::string> signCommand;
    bool operator==(const WindowsInstaller&) const = default;
};

struct AppImageSettings {
    bool withMediaFramework = false;
    FileMap files;
    bool operator==(const AppImageSettings&) const = default;
};

struct DebSettings {
    // Each list is optional on its own, so an unset list can be told from one given as empty.
    std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, replaces;
    FileMap files;
    std::optional<std::string> section, priority;
    std::optional<std::string> changelog, desktopTemplate, preInstallScript, postInstallScript, preRemoveScript,
        postRemoveScript;
    bool operator==(const DebSettings&) const = default;
};

struct RpmSettings {
    std::optional<std::vector<std::string>> depends, recommends, provides, conflicts, obsoletes;
    // The release is text while the epoch below is a number, so "1" and "01" are different
    // releases.
    std::string release = "1";
    uint32_t epoch = 0;
    FileMap files;
    std::optional<std::string> desktopTemplate, preInstallScript, postInstallScript, preRemoveScript, postRemoveScript;
    std::optional<std::string> compression;
    bool operator==(const RpmSettings&) const = default;
};

struct LinuxPackages {
    AppImageSettings appImage;
    DebSettings deb;
    RpmSettings rpm;
    bool operator==(const LinuxPackages&) const = default;
};

// Coordinates are unsigned, so a position left of or above the origin cannot be expressed.
struct Point {
    uint32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct DiskImage {
    std::optional<std::string> background;
    std::optional<Point> windowPosition;
    // The defaults belong together: in a window 660 wide, the app icon at x 180 and the link at x
    // 480 are each 180 from their nearer side (660 - 480 = 180), and both sit at y 170. Changing
    // the width alone breaks that symmetry.
    Size windowSize{660, 400};
    Point appIconPosition{180, 170};
    Point applicationsLinkPosition{480, 170};
    bool operator==(const DiskImage&) const = default;
};

struct MacosBundle {
    std::optional<std::vector<std::string>> frameworks;
    FileMap files;
    std::optional<std::string> bundleVersion, bundleName;
    // Optional but filled in: code that wants no minimum has to reset it, since leaving it alone
    // gives "10.13".
    std::optional<std::string> minimumOsVersion = "10.13";
    std::optional<std::string> exceptionDomain, signingIdentity;
    bool hardenedRuntime = true;
    std::optional<std::string> providerShortName, entitlements;
    std::optional<std::string> infoPlist;
    DiskImage diskImage;
    bool operator==(const MacosBundle&) const = default;
};

struct IosPackage {
    std::optional<std::string> templatePath;  // `template`
    std::optional<std::vector<std::string>> frameworks;
    std::optional<std::string> developmentTeam, bundleVersion;
    // A plain string, unlike the macOS minimum, so there is no unset state.
    std::string minimumOsVersion = "14.0";
    std::optional<std::string> infoPlist;
    bool operator==(const IosPackage&) const = default;
};

struct AndroidPackage {
    uint32_t minimumSdk = 24;
    // Unset differs from 0, so a reader must test for a value before using it.
    std::optional<uint32_t> versionCode;
    bool autoIncrementVersionCode = false;
    std::optional<std::string> extra;  // the further text or path, unset
    bool operator==(const AndroidPackage&) const = default;
};

// Every default is this program's value.
struct BundleSettings {
    bool enabled = false;
    PackageFormats formats = AllFormats{};
    bool updaterArtifacts = false;
    std::optional<std::string> publisher, homepage;
    std::vector<std::string> iconFiles{"icons/icon.png", "icons/icon.icns", "icons/icon.ico"};
    // When set, holds either a plain list of files or a map from one text to another; readers must
    // handle both alternatives.
    std::optional<ResourceFiles> resourceFiles;
    std::optional<std::string> legalNotice, license;
    std::optional<std::string> licenseFile;
    std::optional<std::string> category;
    std::optional<std::vector<FileAssociation>> fileAssociations;
    std::optional<std::string> shortDescription, longDescription;
    bool useLocalToolsFolder = false;
    // Starts as a present but empty list, not as unset, so it compares unequal to nullopt.
    std::optional<std::vector<std::string>> externalBin = std::vector<std::string>{};
    WindowsInstaller windowsInstaller;
    LinuxPackages linuxPackages;
    MacosBundle macosBundle;
    IosPackage iosPackage;
    AndroidPackage androidPackage;
    // Covers the nested platform structs too; a member added later joins the comparison by itself,
    // provided its type has an ==.
    bool operator==(const BundleSettings&) const = default;
};

}  // namespace corvanta::context
