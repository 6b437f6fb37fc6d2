#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/transcription.h"
#include "commands/whisper_client.h"
#include "commands/whisper_local.h"
#include "framework/log.h"
#include "support/http_mock.h"
#include "support/nested_json.h"
#include "support/test_app.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;

std::string json_str(const std::string& s) { return fw::dump(fw::Json(s)); }

// A scratch data folder, the two hosts pointed at one loopback mock, and the commands.
class SpeechCommands : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("speech_cmd_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::unsetenv("WHISPER_API_KEY");
    }
    void TearDown() override { fs::remove_all(root_); }

    testing::TestApp& app(MockServer& mock) {
        fw::CommandTable t;
        commands::declare_transcription(t);
        commands::declare_whisper_local(t);
        testing::TestAppOptions o;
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
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string bytes_args(const std::string& extra = R"("authToken":"tok")") {
        return "{\"audioBase64\":\"" + base64::encode(std::string_view("RIFFdata")) + "\"" +
               (extra.empty() ? "" : "," + extra) + "}";
    }

    fs::path root_;
    std::unique_ptr<testing::TestApp> app_;
};

MockServer::Responder answer(int status, std::string body, std::string type = "application/json") {
    return [=](const RawRequest&) { return RawReply{reply_bytes(status, body, type)}; };
}

TEST_F(SpeechCommands, FormIsSentByteForByte) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    auto r = a.call("whisper_transcribe_bytes",
                    bytes_args(R"("authToken":"tok","language":"de","prompt":"p q","hotwords":"w")"));
    ASSERT_TRUE(r.ok) << r.text;
    auto req = mock.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/v1/voice/transcribe");
    EXPECT_NE(req.head.find("\r\nauthorization: Bearer tok\r\n"), std::string::npos) << req.head;
    const std::string type = req.headers.at("content-type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    const std::string b = "--" + type.substr(type.find('=') + 1);
    auto text = [&](const char* name, const char* value) {
        return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    const std::string expected = b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\nRIFFdata\r\n" +
                                 text("model", "whisper-1") + text("response_format", "json") +
                                 text("language", "de") + text("prompt", "p q") + text("hotwords", "w") + b + "--\r\n";
    EXPECT_EQ(req.body, expected);
    EXPECT_EQ(std::stoul(req.headers.at("content-length")), expected.size());
}

TEST_F(SpeechCommands, OptionalPartsFollowTheArguments) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    struct Case {
        std::string extra;
        std::vector<std::string> names;
        std::string language;
    };
    const std::vector<std::string> base = {"file", "model", "response_format", "language"};
    auto plus = [&](std::vector<std::string> more) {
        auto v = base;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const Case cases[] = {
        {R"("authToken":"t")", base, "en"},
        {R"("authToken":"t","language":"")", base, ""},
        {R"("authToken":"t","language":null)", base, "en"},
        {R"("authToken":"t","prompt":"","hotwords":"")", base, "en"},
        {R"("authToken":"t","hotwords":"h")", plus({"hotwords"}), "en"},
        {R"("authToken":"t","prompt":" ")", plus({"prompt"}), "en"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(a.call("whisper_transcribe_bytes", bytes_args(cases[i].extra)).ok);
        auto parts = testing::parse_form(mock.requests().at(i));
        std::vector<std::string> names;
        for (auto& p : parts) names.push_back(p.name);
        EXPECT_EQ(names, cases[i].names) << cases[i].extra;
        EXPECT_EQ(parts.at(3).data, cases[i].language) << cases[i].extra;
    }
}

TEST_F(SpeechCommands, ReplyTable) {
    struct Case {
        int status;
        std::string body;
        std::string type;
        bool ok;
        std::string text;  // the answer's JSON, or the error text
    };
    const std::string parse = "Failed to parse Whisper response: ";
    const Case cases[] = {
        {200, R"({"text":"hi"})", "application/json", true, R"({"text":"hi","processed_text":"hi"})"},
        {200, R"({"text":"hi","processed_text":null})", "application/json", true, R"({"text":"hi","processed_text":"hi"})"},
        {200, R"({"text":"hi","processed_text":"Hi!"})", "application/json", true, R"({"text":"hi","processed_text":"Hi!"})"},
        {201, R"({"text":"hi","language":"en","extra":[1]})", "application/json", true, R"({"text":"hi","processed_text":"hi"})"},
        {200, R"({"text":"hi","segments":[{"start":0,"end":2,"text":"hi","no_speech_prob":0.1}]})", "application/json",
         true, R"({"text":"hi","processed_text":"hi"})"},
        {200, R"({"text":"hi","segments":null})", "application/json", true, R"({"text":"hi","processed_text":"hi"})"},
        {200, R"({"processed_text":"x"})", "application/json", false, parse + "missing field `text`"},
        {200, R"({"text":null})", "application/json", false, parse + "invalid type: null, expected a string"},
        {200, R"({"text":"hi","segments":[{"start":0,"end":2,"text":"hi"}]})", "application/json", false,
         parse + "missing field `no_speech_prob`"},
        {200, R"({"text":"hi","segments":{}})", "application/json", false, parse + "invalid type: a map, expected a sequence"},
        {200, R"({"text":"a","text":"b"})", "application/json", false, parse + "duplicate field `text`"},
        {200, R"({"text":"hi","processed_text":"a","processed_text":"b"})", "application/json", false,
         parse + "duplicate field `processed_text`"},
        {200, R"({"text":"hi","segments":[{"start":0,"end":2,"text":"hi","text":"ho","no_speech_prob":0.1}]})",
         "application/json", false, parse + "duplicate field `text`"},
        {200, R"({"id":1,"text":"hi","id":2,"segments":[{"start":0,"end":2,"text":"hi","no_speech_prob":0.1,"k":1,"k":2}]})",
         "application/json", true, R"({"text":"hi","processed_text":"hi"})"},
        {200, testing::deep_object(R"("text":"hi")", 10), "application/json", true,
         R"({"text":"hi","processed_text":"hi"})"},
        {200, testing::deep_object(R"("text":"hi")", 128), "application/json", true,
         R"({"text":"hi","processed_text":"hi"})"},
        {200, testing::deep_object(R"("text":"hi")", 129), "application/json", false,
         parse + "recursion limit exceeded at line 1 column 145"},
        {200, testing::deep_object(R"("text":"hi")", 100000), "application/json", false,
         parse + "recursion limit exceeded at line 1 column 145"},
        {200, R"(["hi"])", "application/json", false, parse + "invalid type: a sequence, expected struct WhisperResponse"},
        {200, R"({"text":"hi"} {})", "application/json", false, parse + "trailing characters at line 1 column 15"},
        {200, "", "application/json", false, parse + "EOF while parsing a value at line 1 column 0"},
        {204, "", "application/json", false, parse + "EOF while parsing a value at line 1 column 0"},
        {401, "Unauthorized", "text/plain", false, "Whisper API error (401): Unauthorized"},
        {500, "", "text/plain", false, "Whisper API error (500): "},
        {403, "Verboten \xfc", "text/plain; charset=iso-8859-1", false, "Whisper API error (403): Verboten \xc3\xbc"},
    };
    for (const auto& c : cases) {
        MockServer mock(answer(c.status, c.body, c.type));
        auto& a = app(mock);
        auto r = a.call("whisper_transcribe_bytes", bytes_args());
        EXPECT_EQ(r.ok, c.ok) << c.body;
        EXPECT_EQ(r.text, c.text) << c.status << " " << c.body;
    }
}

TEST_F(SpeechCommands, TokenComesFromTheArgumentThenTheEnvironment) {
    MockServer mock(answer(401, "Unauthorized", "text/plain"));
    auto& a = app(mock);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::transcription") lines.push_back(r.message);
    });

    auto file = write_file("a.webm", "webm bytes");
    auto r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + "}");
    EXPECT_EQ(r.text, "No auth_token provided and WHISPER_API_KEY not set");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(mock.connections(), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Transcription] Whisper transcribe file: " + file.string() + " (10 bytes)");

    auto missing = (root_ / "missing.wav").string();
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(missing) + "}");
    EXPECT_EQ(r.text, "Failed to read audio file '" + missing + "': No such file or directory (os error 2)");
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(root_.string()) + ",\"authToken\":\"t\"}");
    EXPECT_EQ(r.text, "Failed to read audio file '" + root_.string() + "': Is a directory (os error 21)");

    ::setenv("WHISPER_API_KEY", "\xff\xfe", 1);
    EXPECT_EQ(a.call("whisper_transcribe_bytes", bytes_args("")).text, "No auth_token provided and WHISPER_API_KEY not set");
    EXPECT_EQ(mock.connections(), 0);

    ::setenv("WHISPER_API_KEY", "envkey", 1);
    r = a.call("whisper_transcribe_bytes", bytes_args(""));
    EXPECT_EQ(r.text, "Whisper API error (401): Unauthorized");
    EXPECT_EQ(mock.requests().back().headers.at("authorization"), "Bearer envkey");

    // An empty token is used as given, even with a key in the environment.
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + ",\"authToken\":\"\"}");
    EXPECT_EQ(r.text, "Whisper API error (401): Unauthorized");
    EXPECT_NE(mock.requests().back().head.find("\r\nauthorization: Bearer \r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(file)) << "a failed exchange keeps the file";
    fw::log::remove_observer(obs);
    ::unsetenv("WHISPER_API_KEY");
}

TEST_F(SpeechCommands, FileIsSentUnchangedAndRemovedAfterSuccess) {
    MockServer mock(answer(200, R"({"text":"hello","processed_text":"Hello."})"));
    auto& a = app(mock);
    const std::string bytes("\x1a\x45\xdf\xa3 webm \x00 data", 15);
    auto file = write_file("chunk.webm", bytes);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::transcription") lines.push_back(r.message);
    });
    auto r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + ",\"authToken\":\"k\"}");
    fw::log::remove_observer(obs);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"text":"hello","processed_text":"Hello."})");
    EXPECT_FALSE(fs::exists(file));
    auto part = testing::parse_form(mock.requests().at(0)).at(0);
    EXPECT_EQ(part.data, bytes);
    EXPECT_EQ(part.filename, "recording.wav");
    EXPECT_EQ(part.content_type, "audio/wav");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[Transcription] Whisper result: 5 chars (processed: 6 chars)");
}

TEST_F(SpeechCommands, Base64MustBeCanonical) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    EXPECT_EQ(a.call("whisper_transcribe_bytes", R"({"audioBase64":"aGk=\n","authToken":"t"})").text,
              "base64 decode error: Invalid symbol 10, offset 4.");
    EXPECT_EQ(a.call("whisper_transcribe_bytes", R"({"audioBase64":"aGk","authToken":"t"})").text,
              "base64 decode error: Invalid input length.");
    EXPECT_EQ(mock.connections(), 0);
}

TEST_F(SpeechCommands, TranscriptionStatusSequence) {
    MockServer mock(answer(200, "{}"));
    auto& a = app(mock);
    const std::pair<const char*, const char*> steps[][2] = {
        {{"get_transcription_status", "{}"}, {R"({"is_active":false,"language":null,"model":"","quality":"high"})", ""}},
        {{"stop_transcription", "{}"}, {"true", ""}},
        {{"start_transcription", "{}"}, {R"({"is_active":true,"language":"en-US","model":"whisper-1","quality":"high"})", ""}},
        {{"get_transcription_status", "{}"}, {R"({"is_active":true,"language":"en-US","model":"whisper-1","quality":"high"})", ""}},
        {{"stop_transcription", "{}"}, {"true", ""}},
        {{"get_transcription_status", "{}"}, {R"({"is_active":false,"language":null,"model":"whisper-1","quality":"high"})", ""}},
        {{"start_transcription", R"({"language":""})"}, {R"({"is_active":true,"language":"","model":"whisper-1","quality":"high"})", ""}},
        {{"get_transcription_status", "{}"}, {R"({"is_active":true,"language":"","model":"whisper-1","quality":"high"})", ""}},
    };
    for (const auto& s : steps) {
        auto r = a.call(s[0].first, s[0].second);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, s[1].first) << s[0].first << " " << s[0].second;
    }
}

// ---- speech-model files ----

std::vector<std::pair<std::string, std::string>> events_named(testing::TestApp& a, const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : a.events())
        if (e.first.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
}

TEST_F(SpeechCommands, ModelStatus) {
    MockServer mock(answer(200, ""));
    auto& a = app(mock);
    auto path = model_dir() / "ggml-base.en.bin";
    auto expect = [&](bool downloaded, int mb) {
        return "{\"model\":\"base.en\",\"downloaded\":" + std::string(downloaded ? "true" : "false") +
               ",\"path\":" + json_str(path.string()) + ",\"size_mb\":" + std::to_string(mb) + "}";
    };
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(false, 0));
    fs::create_directories(model_dir());
    write_file("corvanta/whisper/ggml-base.en.bin", std::string(1048575, 'x'));
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(true, 0));
    fs::resize_file(path, 3 * 1048576 + 5);
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(true, 3));
}

TEST_F(SpeechCommands, PresentModelIsNotFetched) {
    MockServer mock(answer(200, "new"));
    auto& a = app(mock);
    fs::create_directories(model_dir());
    write_file("corvanta/whisper/ggml-tiny.bin", "");
    auto r = a.call("download_whisper_model", R"({"model":"tiny"})");
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(mock.connections(), 0);
    auto ev = events_named(a, "whisper:");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "whisper:download-complete");
    EXPECT_EQ(ev[0].second, R"({"cached":true,"model":"tiny"})");
}

TEST_F(SpeechCommands, DownloadReportsProgressToTheEnd) {
    const std::string body(10 * 1048576, 'm');
    MockServer mock(answer(200, body, "application/octet-stream"));
    auto& a = app(mock);
    auto r = a.call("download_whisper_model", R"({"model":"tiny"})");
    ASSERT_EQ(r.text, "true");
    EXPECT_EQ(mock.requests().at(0).path, "/owner/whisper.cpp/resolve/main/ggml-tiny.bin");
    EXPECT_EQ(fs::file_size(model_dir() / "ggml-tiny.bin"), body.size());
    EXPECT_FALSE(fs::exists(model_dir() / "ggml-tiny.bin.part"));

    auto ev = events_named(a, "whisper:");
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front().first, "whisper:download-start");
    EXPECT_EQ(ev.front().second, R"({"model":"tiny"})");
    EXPECT_EQ(ev.back().first, "whisper:download-complete");
    EXPECT_EQ(ev.back().second, R"({"cached":false,"model":"tiny"})");
    int64_t last = -1;
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].first, "whisper:download-progress");
        auto j = fw::Json::parse(ev[i].second);
        EXPECT_EQ(j["total_mb"], 10);
        EXPECT_GE(j["progress"].get<int64_t>(), last);
        last = j["progress"].get<int64_t>();
    }
    EXPECT_EQ(ev[ev.size() - 2].second, R"({"downloaded_mb":10,"model":"tiny","progress":100,"total_mb":10})");
}

TEST_F(SpeechCommands, ChunkedDownloadHasNoProgress) {
    MockServer mock([](const RawRequest&) {
        return RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nggml\r\n0\r\n\r\n"};
    });
    auto& a = app(mock);
    ASSERT_EQ(a.call("download_whisper_model", R"({"model":"tiny"})").text, "true");
    auto ev = events_named(a, "whisper:");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first, "whisper:download-start");
    EXPECT_EQ(ev[1].first, "whisper:download-complete");
    EXPECT_EQ(fs::file_size(model_dir() / "ggml-tiny.bin"), 4u);
}

TEST_F(SpeechCommands, FailedDownloadLeavesNoFile) {
    struct Case {
        std::string reply;
        std::string error_prefix;
    };
    const Case cases[] = {
        {reply_bytes(404, "Entry not found", "text/plain"), "Download failed: HTTP 404 Not Found"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nggml-partial", "Stream error: "},
    };
    for (const auto& c : cases) {
        MockServer mock([&](const RawRequest&) { return RawReply{c.reply}; });
        auto& a = app(mock);
        auto r = a.call("download_whisper_model", R"({"model":"small"})");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(c.error_prefix, 0), 0u) << r.text;
        EXPECT_FALSE(fs::exists(model_dir() / "ggml-small.bin"));
        EXPECT_FALSE(fs::exists(model_dir() / "ggml-small.bin.part"));
        auto ev = events_named(a, "whisper:");
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.front().first, "whisper:download-start");
        EXPECT_NE(ev.back().first, "whisper:download-complete");
        // The cut download does not count as a model.
        EXPECT_NE(a.call("get_whisper_model_status", R"({"model":"small"})").text.find("\"downloaded\":false"),
                  std::string::npos);
    }
}

TEST_F(SpeechCommands, ModelNamesCannotLeaveTheFolderOrChangeTheUrl) {
    MockServer mock(answer(200, "x"));
    auto& a = app(mock);
    for (const char* name : {"../x", "a/b", "a\\\\b", "..", "a?b=1", "a#b", "a%2fb", "a b", "a\\u0000b"}) {
        const std::string args = std::string("{\"model\":\"") + name + "\"}";
        for (const char* cmd : {"download_whisper_model", "get_whisper_model_status"}) {
            auto r = a.call(cmd, args);
            EXPECT_FALSE(r.ok) << cmd << " " << name;
            EXPECT_EQ(r.text.rfind("Invalid model name", 0), 0u) << r.text;
        }
    }
    EXPECT_TRUE(a.events().empty());
    EXPECT_EQ(mock.connections(), 0);
    EXPECT_FALSE(fs::exists(root_ / "corvanta"));
}

TEST_F(SpeechCommands, OneDownloadPerModelAtATime) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    MockServer mock([&](const RawRequest&) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return release; });
        return RawReply{reply_bytes(200, "model", "application/octet-stream")};
    });
    auto& a = app(mock);
    testing::CallResult first;
    std::thread t([&] { first = a.call("download_whisper_model", R"({"model":"base"})"); });
    while (mock.requests().empty()) std::this_thread::sleep_for(5ms);
    auto second = a.call("download_whisper_model", R"({"model":"base"})");
    EXPECT_EQ(second.text, "Model base is already being downloaded");
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(first.text, "true");
    EXPECT_EQ(a.call("download_whisper_model", R"({"model":"base"})").text, "true");  // now cached
    EXPECT_EQ(mock.connections(), 1);
}

}  // namespace
}  // namespace corvanta
