/*
 * Gives speech tests a fixture whose `app` builds an application around a mock server, with its
 * folders and environment lookup under the test's control. A test starts the mock, calls `app`,
 * and then issues commands with arguments made by the helpers here. Files live under `root_`,
 * which is emptied before and removed after each test.
 */
#pragma once
// The transcription and speech-model commands over a scratch data folder, with both hosts pointed
// at one loopback mock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/transcription.h"
#include "commands/whisper_local.h"
#include "support/http_mock.h"
#include "support/test_app.h"
#include "utils/base64.h"

namespace corvanta::testing {

namespace fs = std::filesystem;

// Quotes and escapes the text, so that it can be spliced into a JSON argument string.
inline std::string json_str(const std::string& s) { return fw::dump(fw::Json(s)); }

// A scratch data folder, the two hosts pointed at one loopback mock, and the commands.
class SpeechCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running in parallel processes apart; the removal
        // below clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("speech_cmd_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Each call builds a new application and destroys the previous one, so a reference from an
    // earlier call is no longer valid.
    testing::TestApp& app(MockServer& mock) {
        fw::CommandTable t;
        // The lookup reads `vars_` whenever it is called, so a variable set after `app` returns is
        // still seen by later lookups.
        commands::declare_transcription_with(t, {[this](const char* name) -> std::optional<std::string> {
            auto it = vars_.find(name);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        }});
        commands::declare_whisper_local(t);
        testing::TestAppOptions o;
        // The added path sets requests to the model host apart from transcription requests on the
        // same mock.
        o.settings = {{"transcription_host", mock.base()}, {"model_host", mock.base() + "/owner"}};
        auto root = root_;
        o.env = corvanta::testing::env_of({{"XDG_DATA_HOME", root.string()}, {"HOME", root.string()}});
        o.setup = [](fw::App& a) { a.manage(commands::make_transcription_state()); };
        app_ = std::make_unique<testing::TestApp>(std::move(t), std::move(o));
        return *app_;
    }
    fs::path model_dir() const { return root_ / "corvanta" / "whisper"; }
    fs::path write_file(const std::string& name, const std::string& bytes) {
        auto p = root_ / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // `extra` is inserted as raw JSON members, without outer braces. An empty string leaves out
    // the comma too, giving an object with the audio alone.
    std::string bytes_args(const std::string& extra = R"("authToken":"tok")") {
        return "{\"audioBase64\":\"" + base64::encode(std::string_view("RIFFdata")) + "\"" +
               (extra.empty() ? "" : "," + extra) + "}";
    }

    fs::path root_;
    std::map<std::string, std::string> vars_;  // the environment the commands read
    // Declared last so that it is destroyed first, while `vars_`, which its lookup refers to,
    // still exists.
    std::unique_ptr<testing::TestApp> app_;
};

// Captures by copy, since the responder runs after this function's arguments are gone. It gives
// the same reply whatever the request.
inline MockServer::Responder answer(int status, std::string body, std::string type = "application/json") {
    return [=](const RawRequest&) { return RawReply{reply_bytes(status, body, type)}; };
}

}  // namespace corvanta::testing
