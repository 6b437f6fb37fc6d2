/*
 * Checks the file-system commands (app folders, config, version, external URLs, screenshots) by
 * comparing answer text, printed lines and files left on disk. Tests on the first fixture build an
 * in-process app from a command table and options whose environment points into a temporary
 * folder, so the real home folder stays out of play. URL launches there end in a fake desktop that
 * records what it was handed. The second fixture instead runs a separate probe program through the
 * shell, with a handler script that writes the URL it receives to a file the test waits for.
 */
#include "commands/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "support/command_output.h"
#include "support/fake_desktop.h"
#include "support/nested_json.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

using Desktop = corvanta::testing::FakeDesktop;

// Without an argument each call gets a fake desktop of its own. A test that wants to look at
// launches, or make them fail, passes its own shared pointer and keeps a copy.
corvanta::fw::CommandTable table(std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>()) {
    corvanta::fw::CommandTable t;
    corvanta::commands::declare_file_system_with(t, {std::move(desktop)});
    return t;
}

// Goes through the JSON writer, so quotes, backslashes and control characters in a path or URL are
// escaped the way JSON needs, both in arguments and in expected answers.
std::string quoted(const std::string& s) { return corvanta::fw::Json(s).dump(); }

struct Printed {
    corvanta::testing::CallResult r;
    std::string out;
};

class FileSystem : public ::testing::Test {
protected:
    TempDir root;
    // Must stay below root: members are initialised in declaration order, and this path is built
    // from root's.
    fs::path app_data = root.path / "data" / "com.corvanta.assistant";

    // XDG_DATA_HOME is set to the same data folder that app_data is built on, so the paths a
    // command answers can be compared with app_data directly.
    TestAppOptions options() {
        TestAppOptions o;
        const std::string r = root.path.string();
        o.env = corvanta::testing::env_of({{"HOME", r + "/home"}, {"XDG_DATA_HOME", r + "/data"}});
        return o;
    }
    static Printed call(TestApp& t, const std::string& name, const std::string& args = "{}") {
        ::testing::internal::CaptureStdout();
        // The answer is stored before the captured text is fetched, so the output covers the whole
        // command.
        auto r = t.call(name, args);
        return {r, ::testing::internal::GetCapturedStdout()};
    }
};

TEST_F(FileSystem, FoldersAreNamedNotMade) {
    TestApp t(table(), options());
    const std::string a = app_data.string();
    EXPECT_EQ(t.call("get_app_data_dir").text, quoted(a));
    EXPECT_EQ(t.call("get_resources").text,
              "{\"app_data_dir\":" + quoted(a) + ",\"cache_dir\":" + quoted(a) + ",\"config_dir\":" + quoted(a) +
                  ",\"local_data_dir\":" + quoted(a) + ",\"recordings_dir\":" + quoted(a + "/recordings") +
                  ",\"screenshots_dir\":" + quoted(a + "/screenshots") + "}");
    // Asking for the paths must leave the disk alone: not even the data folder above them may
    // appear.
    EXPECT_FALSE(fs::exists(root.path / "data"));
}

TEST_F(FileSystem, CustomerConfig) {
    TestApp t(table(), options());
    const std::string file = (app_data / "customer-config.json").string();
    struct Case {
        std::optional<std::string> content;  // nullopt: no file
        std::string want;                    // the answer, or the start of the error text
        bool ok;
    };
    // Accepted content comes back re-serialised, with keys sorted at each level and whitespace
    // dropped, so " \n42\t" answers 42. Any JSON value will do, not only an object.
    const std::vector<Case> cases = {
        {std::nullopt,
         R"({"customer":"default","features":{"meetings":true,"screenshots":true,"transcription":true},"ui":{"language":"en","theme":"light"}})",
         true},
        {"[1, 2]", "[1,2]", true},
        {" \n42\t", "42", true},
        {R"({"b":{"z":1,"a":2},"a":[{"y":1,"x":2}]})", R"({"a":[{"x":2,"y":1}],"b":{"a":2,"z":1}})", true},
        {R"({"a":1,"a":2})", R"({"a":2})", true},  // a repeated key keeps its last value
        {"", "Invalid JSON in config file: EOF while parsing a value at line 1 column 0", false},
        {"\xEF\xBB\xBF{}", "Invalid JSON in config file: ", false},  // the mark is not skipped
        {"{} {}", "Invalid JSON in config file: ", false},
        {"{\"a\":\"\xFF\"}", "Failed to read config file: stream did not contain valid UTF-8", false},
    };
    fs::create_directories(app_data);
    for (const auto& c : cases) {
        // Clears the previous row's file, so that a row without content really meets a missing
        // one.
        fs::remove(file);
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before the command reads them.
        if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
        auto r = t.call("get_config");
        EXPECT_EQ(r.ok, c.ok) << r.text;
        // A success is compared whole. An error is cut to the length of the expected text, so rows
        // ending in "config file: " leave the parser's own wording open.
        EXPECT_EQ(r.text.substr(0, c.ok ? std::string::npos : c.want.size()), c.want);
    }
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(t.call("get_config").text, "Failed to read config file: Is a directory (os error 21)");
}

TEST_F(FileSystem, DeepCustomerConfigIsRefusedAndKept) {
    TestApp t(table(), options());
    const auto file = app_data / "customer-config.json";
    fs::create_directories(app_data);
    for (size_t levels : corvanta::testing::kDepthRows) {
        SCOPED_TRACE(levels);
        const std::string text = corvanta::testing::deep_object(R"("a":1)", levels);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        auto r = t.call("get_config");
        // 128 levels is the last depth accepted. Beyond it the expected column is the same for
        // each depth, because parsing stops at the first level too many rather than at the end of
        // the text.
        if (levels <= 128) EXPECT_EQ(r.text, text);
        else EXPECT_EQ(r.text, "Invalid JSON in config file: recursion limit exceeded at line 1 column 139");
        // Read back after accepted and refused rows alike: a config that cannot be parsed must not
        // be replaced or rewritten.
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
}

TEST_F(FileSystem, AppVersion) {
    struct Case {
        std::optional<std::string> version;
        std::string answer, out;
    };
    // An empty version is still a version and is answered as it is; only an absent one takes the
    // fallback and prints the second line.
    const std::vector<Case> cases = {
        {"1.4.0", "\"1.4.0\"", "App version requested\n"},
        {"", "\"\"", "App version requested\n"},
        {std::nullopt, "\"1.4.0\"", "App version requested\nUsing fallback version\n"},
    };
    for (const auto& c : cases) {
        auto o = options();
        o.version = c.version;
        TestApp t(table(), o);
        auto p = call(t, "get_app_version");
        EXPECT_EQ(p.r.text, c.answer);
        EXPECT_EQ(p.out, c.out);
    }
}

TEST_F(FileSystem, UnknownPathWithoutAnyFolder) {
    auto o = options();
    // Answers nothing for every variable, so neither HOME nor XDG_DATA_HOME can supply a folder.
    o.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    TestApp t(table(), o);
    for (const char* name : {"get_app_data_dir", "get_resources", "get_config"})
        EXPECT_EQ(t.call(name).text, "unknown path") << name;
    EXPECT_EQ(t.call("save_screenshot", R"({"imageData":[1]})").text, "unknown path");
}

// Every one of these is refused before any handler is asked.
TEST_F(FileSystem, OpenExternalUrlRefusals) {
    auto desktop = std::make_shared<Desktop>();
    TestApp t(table(desktop), options());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Invalid URL provided"},
        {"example.com", "Invalid URL: relative URL without a base"},
        {"mailto:someone@example.com", "URL must use http or https protocol"},
        {"file:///etc/hosts", "URL must use http or https protocol"},
        {"http://a:99999/", "Invalid URL: invalid port number"},
        {"http://[1::2::3]/", "Invalid URL: invalid IPv6 address"},
        {"https://xn--a.example/", "Invalid URL: invalid international domain name"},
        {"http://", "Invalid URL: empty host"},
    };
    for (const auto& [url, want] : cases) {
        auto p = call(t, "open_external_url", "{\"url\":" + quoted(url) + "}");
        EXPECT_FALSE(p.r.ok);
        EXPECT_EQ(p.r.text, want);
        // The request line shows the URL as received and is printed before the refusal, even for
        // the empty string.
        EXPECT_EQ(p.out, "Main process: Received request to open URL: " + url + "\n");
    }
    EXPECT_TRUE(desktop->opened.empty());
}

// The desktop gets the URL as the parser writes it; its refusal is the answer's.
TEST_F(FileSystem, OpenExternalUrlHandsTheSerialisedUrlToTheDesktop) {
    auto desktop = std::make_shared<Desktop>();
    TestApp t(table(desktop), options());
    auto p = call(t, "open_external_url", R"({"url":"HTTP://Example.COM"})");
    EXPECT_EQ(p.r.text, "true");
    EXPECT_EQ(p.out,
              "Main process: Received request to open URL: HTTP://Example.COM\n"
              "Successfully opened URL: http://example.com/\n");
    EXPECT_EQ(desktop->opened, std::vector<std::string>{"http://example.com/"});

    // The app holds the same desktop object, so this changes the next launch without building a
    // new app.
    desktop->launch_fails_with = "no handler for x-scheme-handler/https";
    p = call(t, "open_external_url", R"({"url":"https://example.com/a b"})");
    EXPECT_FALSE(p.r.ok);
    EXPECT_EQ(p.r.text, "Failed to open URL: no handler for x-scheme-handler/https");
    // After a failed launch only the request line is printed, with the space still unescaped; the
    // success line must be missing.
    EXPECT_EQ(p.out, "Main process: Received request to open URL: https://example.com/a b\n");
}

TEST_F(FileSystem, SaveScreenshot) {
    TestApp t(table(), options());
    const auto shots = app_data / "screenshots";
    for (const std::string bytes : {"[]", "[137,80,78,71,0,255]"}) {
        // Starts each round with no data folder, so the command has to create the whole path and
        // the listing below can hold only this round's file.
        fs::remove_all(root.path / "data");
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        auto p = call(t, "save_screenshot", "{\"imageData\":" + bytes + "}");
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_EQ(p.r.text, "true");
        std::vector<fs::path> files(fs::directory_iterator(shots), {});
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        ASSERT_TRUE(name.starts_with("screenshot_") && name.ends_with(".png")) << name;
        // Cuts the 11 characters of "screenshot_" and the 4 of ".png". For
        // "screenshot_1700000000000.png", 28 characters long, that leaves 13 digits from position
        // 11.
        const long long ms = std::stoll(name.substr(11, name.size() - 15));
        EXPECT_TRUE(ms >= before && ms <= after) << name;
        EXPECT_EQ(p.out, "Screenshot saved to: " + files[0].string() + "\n");
        // Each array number becomes one raw byte, so six numbers give six bytes; an empty image
        // still leaves an empty file.
        EXPECT_EQ(fs::file_size(files[0]), bytes == "[]" ? 0u : 6u);
    }
    // A file where the folder should be.
    fs::remove_all(shots);
    std::ofstream(shots.string()) << "x";
    auto r = t.call("save_screenshot", R"({"imageData":[]})");
    EXPECT_TRUE(r.text.starts_with("Failed to create screenshots directory: ") && r.text.ends_with(")")) << r.text;
}

TEST_F(FileSystem, CompressScreenshot) {
    TestApp t(table(), options());
    auto p = call(t, "compress_screenshot", R"({"imageData":[]})");
    EXPECT_EQ(p.r.text, "\"\"");
    EXPECT_EQ(p.out, "Screenshot compressed to base64, size: 0 characters\n");
    p = call(t, "compress_screenshot", R"({"imageData":[0,1,2,3]})");
    // The first three bytes encode to AAEC and the last one to Aw==, so the printed size is 8
    // encoded characters, not 4 bytes.
    EXPECT_EQ(p.r.text, "\"AAECAw==\"");
    EXPECT_EQ(p.out, "Screenshot compressed to base64, size: 8 characters\n");
}

// The system desktop's launch: the probe runs with only the XDG folders made here, so GIO sees
// our fake handler or none.
class OpenExternalUrl : public ::testing::Test {
protected:
    TempDir root;
    // Returns the probe's stdout and stderr as one text. The URL is put between single quotes for
    // the shell, so it must not contain one itself.
    std::string run_probe(const std::string& url, bool with_handler) {
        const std::string r = root.path.string();
        fs::create_directories(root.path / "data" / "applications");
        fs::create_directories(root.path / "config");
        fs::create_directories(root.path / "home");
        if (with_handler) {
            const auto handler = root.path / "handler.sh";
            // The script writes to opened.part and then renames it, so a file called "opened" is
            // complete as soon as it exists. The waiting test relies on that.
            std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > " << r << "/opened.part && mv " << r
                                   << "/opened.part " << r << "/opened\n";
            fs::permissions(handler, fs::perms(0755));
            // %u in the Exec line is replaced by the URL, which reaches the script as its first
            // argument.
            std::ofstream(root.path / "data" / "applications" / "fake-browser.desktop")
                << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << handler.string()
                << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
            std::ofstream(root.path / "config" / "mimeapps.list")
                << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n";
        }
        // env -i drops the caller's environment, and both system search lists point to a folder
        // that is never made, so handlers installed on the machine cannot be picked up.
        const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + r + "/home XDG_DATA_HOME=" + r +
                                "/data XDG_CONFIG_HOME=" + r + "/config XDG_DATA_DIRS=" + r +
                                "/none XDG_CONFIG_DIRS=" + r + "/none GIO_USE_VFS=local " +
                                CORVANTA_OPEN_URL_PROBE + " '" + url + "' 2>&1";
        return corvanta::testing::command_output(cmd);
    }
    // The handler runs on its own after the launch: wait a little for its record.
    std::optional<std::string> opened() {
        const auto file = root.path / "opened";
        // At most 250 waits of 20 ms, about 5 seconds, ending as soon as the file shows up.
        for (int i = 0; i < 250 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(file)) return std::nullopt;
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(OpenExternalUrl, ReachesTheDefaultHandlerSerialised) {
    const std::string out = run_probe("HTTP://Example.COM", true);
    EXPECT_NE(out.find("Main process: Received request to open URL: HTTP://Example.COM\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully opened URL: http://example.com/\nanswer: ok true\n"), std::string::npos) << out;
    // If no record arrived in time the optional is empty, which compares unequal to the string and
    // fails the test.
    EXPECT_EQ(opened(), "http://example.com/");
}

TEST_F(OpenExternalUrl, NoHandlerIsAnError) {
    const std::string out = run_probe("http://example.com/", false);
    // Only the command's own prefix is fixed; the reason after it comes from the desktop library
    // and may vary.
    EXPECT_NE(out.find("answer: error Failed to open URL: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Successfully"), std::string::npos) << out;
}

}  // namespace
