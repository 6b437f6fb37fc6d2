// Where the application keeps its files, the customer configuration, web links and screenshots.
#include "commands/file_system/folders.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "commands/clock.h"
#include "commands/file_system/areas.h"
#include "framework/app.h"
#include "framework/facilities.h"
#include "utils/base64.h"
#include "utils/file_io.h"
#include "utils/os_error.h"
#include "utils/stdout_line.h"
#include "framework/strict_json.h"
#include "utils/url.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {
namespace {

// resolve_folders answers with this fixed text whatever paths_error() holds, so each command that
// needs a folder fails with the same message.
constexpr const char* kUnknownPath = "unknown path";
constexpr const char* kConfigFile = "customer-config.json";
constexpr const char* kReadConfigError = "Failed to read config file: ";
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";
constexpr const char* kInvalidConfig = "Invalid JSON in config file: ";
constexpr const char* kFallbackVersion = "1.4.0";
constexpr const char* kVersionRequested = "App version requested";
constexpr const char* kUsingFallback = "Using fallback version";
constexpr const char* kUrlRequested = "Main process: Received request to open URL: ";
constexpr const char* kNoUrl = "Invalid URL provided";
constexpr const char* kInvalidUrl = "Invalid URL: ";
constexpr const char* kNotWeb = "URL must use http or https protocol";
constexpr const char* kOpenFailed = "Failed to open URL: ";
constexpr const char* kOpened = "Successfully opened URL: ";
constexpr const char* kScreenshotFolderError = "Failed to create screenshots directory: ";
constexpr const char* kScreenshotError = "Failed to save screenshot: ";
constexpr const char* kClockBefore1970 = "system clock is before 1970";
constexpr const char* kScreenshotSaved = "Screenshot saved to: ";
constexpr const char* kCompressed = "Screenshot compressed to base64, size: ";

// Used only when get_config finds no file. The two are not merged: a file holding just "customer"
// is returned without "features" or "ui".
fw::Json default_config() {
    return fw::Json{{"customer", "default"},
                    {"features", {{"meetings", true}, {"screenshots", true}, {"transcription", true}}},
                    {"ui", {{"language", "en"}, {"theme", "light"}}}};
}

fw::Result<std::string> get_app_data_dir(fw::App& app) {
    auto f = resolve_folders(app);
    if (!f) return std::move(f).take_error();
    return folder_text(f->app_data);
}

// Several keys share a folder: config_dir equals app_data_dir, and cache_dir equals
// local_data_dir. The paths are only reported here; none is created or checked for existence.
fw::Result<fw::Json> get_resources(fw::App& app) {
    auto f = resolve_folders(app);
    if (!f) return std::move(f).take_error();
    fw::Json out = fw::Json::object();
    out["app_data_dir"] = folder_text(f->app_data);
    out["cache_dir"] = folder_text(f->local_data);
    out["config_dir"] = folder_text(f->app_data);
    out["local_data_dir"] = folder_text(f->local_data);
    out["recordings_dir"] = folder_text(f->recordings);
    out["screenshots_dir"] = folder_text(f->screenshots);
    return out;
}

// A missing file is a normal case and gives the defaults, while a file that is present but
// unreadable, not UTF-8 or not JSON is an error, so a broken configuration is not silently
// replaced by the defaults.
fw::Result<fw::Json> get_config(fw::App& app) {
    auto f = resolve_folders(app);
    if (!f) return std::move(f).take_error();
    const std::string path = (f->app_data / kConfigFile).string();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return default_config();
    auto text = read_whole_file(path);
    if (!text) return fw::Error(kReadConfigError + text.error());
    // Checked before parsing, so bad bytes are reported as a read failure and not as invalid JSON.
    if (!is_valid_utf8(*text)) return fw::Error(std::string(kReadConfigError) + kNotUtf8);
    // A repeated key is no error here: the last one counts.
    auto doc = strict_json::parse(*text, strict_json::Duplicates::LastWins);
    if (!doc) return fw::Error(kInvalidConfig + doc.error());
    return std::move(*doc);
}

std::string get_app_version(fw::App& app) {
    print_line(kVersionRequested);
    if (const auto& v = app.context().version) return *v;
    print_line(kUsingFallback);
    return kFallbackVersion;
}

fw::Result<bool> open_external_url(fw::Desktop& desktop, std::string url) {
    print_line(kUrlRequested + url);
    if (url.empty()) return fw::Error(kNoUrl);
    url::ParseError why{};
    auto parsed = url::parse(url, nullptr, why);
    if (!parsed) return fw::Error(kInvalidUrl + std::string(url::error_text(why)));
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return fw::Error(kNotWeb);
    // The address rebuilt from the parsed URL is launched, not the caller's text, so what opens is
    // what the scheme check examined.
    const std::string href = parsed->href();
    if (auto r = desktop.launch_uri(href); !r) return fw::Error(kOpenFailed + r.error());
    print_line(kOpened + href);
    return true;
}

// The bytes are written as received; nothing checks that they match the .png name.
fw::Result<bool> save_screenshot(fw::App& app, std::vector<uint8_t> image_data) {
    auto f = resolve_folders(app);
    if (!f) return std::move(f).take_error();
    std::error_code ec;
    // resolve_folders only composes paths, so the folder may not exist yet. One that is already
    // there is no error, and with ec a failure comes back as a code instead of an exception.
    std::filesystem::create_directories(f->screenshots, ec);
    if (ec) return fw::Error(kScreenshotFolderError + os_error(ec.value()));
    auto name = screenshot_file_name(clock::now());
    if (!name) return std::move(name).take_error();
    const std::string file = (f->screenshots / *name).string();
    // The view carries an explicit length, so zero bytes inside the image do not cut it short.
    auto w = write_whole_file(file, std::string_view(reinterpret_cast<const char*>(image_data.data()), image_data.size()));
    if (!w) return fw::Error(kScreenshotError + w.error());
    // The lossy text is for the log line only; the write above used the path's real bytes.
    print_line(kScreenshotSaved + lossy_utf8(file));
    return true;
}

// Nothing is shrunk: base64 turns every 3 bytes into 4 characters, so 300,000 bytes return as
// 400,000 characters. The logged size is that of the text, not of the image.
std::string compress_screenshot(std::vector<uint8_t> image_data) {
    std::string text = base64::encode(image_data);
    print_line(kCompressed + std::to_string(text.size()) + " characters");
    return text;
}

}  // namespace

// The error is tested before paths() is read. The identifier is appended to local_base only;
// app_data is taken as it stands, and screenshots and recordings lie beneath it.
fw::Result<Folders> resolve_folders(const fw::App& app) {
    if (!app.paths_error().empty()) return fw::Error(kUnknownPath);
    const auto& p = app.paths();
    Folders f;
    f.app_data = p.app_data;
    f.local_data = p.local_base / app.context().identifier;
    f.screenshots = f.app_data / "screenshots";
    f.recordings = f.app_data / "recordings";
    return f;
}

// For answers and display: a path that is not valid UTF-8 is altered here, so file access should
// use the path itself.
std::string folder_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

fw::Result<std::string> screenshot_file_name(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The sign is tested on the raw count because duration_cast rounds toward zero: half a
    // millisecond before 1970 gives ms = 0 and would pass a test on ms. A time 1,700,000,000.1234
    // seconds after 1970 gives "screenshot_1700000000123.png".
    if (now.time_since_epoch().count() < 0) return fw::Error(std::string(kScreenshotError) + kClockBefore1970);
    return "screenshot_" + std::to_string(ms) + ".png";
}

void declare_folders(fw::CommandTable& t, std::shared_ptr<fw::Desktop> desktop) {
    t.add("get_app_data_dir", get_app_data_dir, fw::app_handle);
    t.add("get_resources", get_resources, fw::app_handle);
    t.add("get_config", get_config, fw::app_handle);
    t.add("get_app_version", get_app_version, fw::app_handle);
    // The handler holds its own shared_ptr, which keeps the desktop alive for the plain reference
    // passed on. The pointer must not be null, since it is dereferenced on each call.
    t.add("open_external_url", [desktop](std::string url) { return open_external_url(*desktop, std::move(url)); },
          fw::arg<std::string>("url"));
    t.add("save_screenshot", save_screenshot, fw::app_handle, fw::arg<std::vector<uint8_t>>("imageData"));
    t.add("compress_screenshot", compress_screenshot, fw::arg<std::vector<uint8_t>>("imageData"));
}

}  // namespace corvanta::commands::file_system
