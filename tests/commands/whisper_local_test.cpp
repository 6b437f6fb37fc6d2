// The speech-model commands: status, downloads and model names.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/whisper_local.h"
#include "support/http_mock.h"
#include "support/speech_app.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::answer;
using testing::json_str;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
using testing::SpeechCommands;

// Returns copies of the events whose name starts with the prefix, in the order they were recorded.
// The tests below rely on that order when they look at the first and last entry.
std::vector<std::pair<std::string, std::string>> events_named(testing::TestApp& a, const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : a.events())
        if (e.first.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
}

// Takes one model through three states: no file, a file just under one megabyte, and a larger one.
// The status follows the file on disk, with no download having taken place.
TEST_F(SpeechCommands, ModelStatus) {
    MockServer mock(answer(200, ""));
    auto& a = app(mock);
    auto path = model_dir() / "ggml-base.en.bin";
    // Builds the full expected answer, so field order and the escaping of the path are checked
    // along with the values.
    auto expect = [&](bool downloaded, int mb) {
        return "{\"model\":\"base.en\",\"downloaded\":" + std::string(downloaded ? "true" : "false") +
               ",\"path\":" + json_str(path.string()) + ",\"size_mb\":" + std::to_string(mb) + "}";
    };
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(false, 0));
    fs::create_directories(model_dir());
    // One byte short of 1048576 gives size_mb 0 while downloaded is true, so a zero size must not
    // be read as an absent model.
    write_file("corvanta/whisper/ggml-base.en.bin", std::string(1048575, 'x'));
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(true, 0));
    // 3 * 1048576 + 5 is 3145733 bytes; the division drops the five extra bytes and reports 3.
    fs::resize_file(path, 3 * 1048576 + 5);
    EXPECT_EQ(a.call("get_whisper_model_status", R"({"model":"base.en"})").text, expect(true, 3));
}

TEST_F(SpeechCommands, PresentModelIsNotFetched) {
    MockServer mock(answer(200, "new"));
    auto& a = app(mock);
    fs::create_directories(model_dir());
    // The file is empty on purpose: its presence alone makes the model count as cached, whatever
    // its size.
    write_file("corvanta/whisper/ggml-tiny.bin", "");
    auto r = a.call("download_whisper_model", R"({"model":"tiny"})");
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(mock.connections(), 0);
    auto ev = events_named(a, "whisper:");
    // A cached model produces the completion event only, without a start event, so a listener
    // cannot count on seeing a start first.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "whisper:download-complete");
    EXPECT_EQ(ev[0].second, R"({"cached":true,"model":"tiny"})");
}

// Checks the event sequence of a download with a known length: one start, progress that never goes
// back, then completion. The body is exactly 10 megabytes, so the last progress event has round
// numbers.
TEST_F(SpeechCommands, DownloadReportsProgressToTheEnd) {
    const std::string body(10 * 1048576, 'm');
    MockServer mock(answer(200, body, "application/octet-stream"));
    auto& a = app(mock);
    auto r = a.call("download_whisper_model", R"({"model":"tiny"})");
    ASSERT_EQ(r.text, "true");
    EXPECT_EQ(mock.requests().at(0).path, "/owner/whisper.cpp/resolve/main/ggml-tiny.bin");
    EXPECT_EQ(fs::file_size(model_dir() / "ggml-tiny.bin"), body.size());
    // Nothing may remain under the .part name once the model is in place under its final name.
    EXPECT_FALSE(fs::exists(model_dir() / "ggml-tiny.bin.part"));

    auto ev = events_named(a, "whisper:");
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front().first, "whisper:download-start");
    EXPECT_EQ(ev.front().second, R"({"model":"tiny"})");
    EXPECT_EQ(ev.back().first, "whisper:download-complete");
    EXPECT_EQ(ev.back().second, R"({"cached":false,"model":"tiny"})");
    // Starting below zero lets a first progress value of 0 pass. Equal values in a row are
    // accepted as well; only a decrease fails.
    int64_t last = -1;
    // Skips the start event at the front and the completion event at the back. Writing i + 1 <
    // size keeps the unsigned arithmetic from wrapping.
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].first, "whisper:download-progress");
        auto j = fw::Json::parse(ev[i].second);
        EXPECT_EQ(j["total_mb"], 10);
        EXPECT_GE(j["progress"].get<int64_t>(), last);
        last = j["progress"].get<int64_t>();
    }
    // The entry just before completion must be the full 100 percent, so a listener sees the bar
    // filled before the download is declared done.
    EXPECT_EQ(ev[ev.size() - 2].second, R"({"downloaded_mb":10,"model":"tiny","progress":100,"total_mb":10})");
}

// A chunked reply carries no Content-Length, so there is no total to work out a percentage from.
// The download still succeeds, with just the start and completion events, and the saved file holds
// the four payload bytes without the chunk framing.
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

// Covers a refusal by status and a body that breaks off. Either way both the final name and the
// .part name must be absent afterwards, so a later status call cannot take a fragment for a model.
TEST_F(SpeechCommands, FailedDownloadLeavesNoFile) {
    struct Case {
        std::string reply;
        std::string error_prefix;
    };
    // The second reply announces 100000 bytes but delivers the 12 of "ggml-partial", which turns a
    // 200 status into a failure during the stream.
    const Case cases[] = {
        {reply_bytes(404, "Entry not found", "text/plain"), "Download failed: HTTP 404 Not Found"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nggml-partial", "Stream error: "},
    };
    for (const auto& c : cases) {
        MockServer mock([&](const RawRequest&) { return RawReply{c.reply}; });
        auto& a = app(mock);
        auto r = a.call("download_whisper_model", R"({"model":"small"})");
        EXPECT_FALSE(r.ok);
        // Only the beginning is compared, which leaves room for detail after the prefix, such as
        // the cause of a stream error.
        EXPECT_EQ(r.text.rfind(c.error_prefix, 0), 0u) << r.text;
        EXPECT_FALSE(fs::exists(model_dir() / "ggml-small.bin"));
        EXPECT_FALSE(fs::exists(model_dir() / "ggml-small.bin.part"));
        auto ev = events_named(a, "whisper:");
        ASSERT_FALSE(ev.empty());
        // The start event is sent even when the server answers 404, so it does not mean that the
        // model exists.
        EXPECT_EQ(ev.front().first, "whisper:download-start");
        EXPECT_NE(ev.back().first, "whisper:download-complete");
        // The cut download does not count as a model.
        EXPECT_NE(a.call("get_whisper_model_status", R"({"model":"small"})").text.find("\"downloaded\":false"),
                  std::string::npos);
    }
}

// A model name ends up in both a file path and a URL, so separators, dots, query and fragment
// marks, percent escapes, spaces and a NUL are refused by both commands.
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
    // The check has to come before any effect: no start event, no connection, and not even the
    // parent folder is created.
    EXPECT_TRUE(a.events().empty());
    EXPECT_EQ(mock.connections(), 0);
    EXPECT_FALSE(fs::exists(root_ / "corvanta"));
}

// Holds the first download open inside the server while a second call for the same model is made,
// then lets the first finish. The second call is turned away at once instead of waiting or
// fetching again.
TEST_F(SpeechCommands, OneDownloadPerModelAtATime) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The handler blocks until release is set, which keeps the first download in progress for as
    // long as the test needs.
    MockServer mock([&](const RawRequest&) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return release; });
        return RawReply{reply_bytes(200, "model", "application/octet-stream")};
    });
    auto& a = app(mock);
    testing::CallResult first;
    // Runs on its own thread because the call does not return until the server replies. The wait
    // that follows ends when the request has reached the server, so the second call cannot get in
    // first.
    std::thread t([&] { first = a.call("download_whisper_model", R"({"model":"base"})"); });
    while (mock.requests().empty()) std::this_thread::sleep_for(5ms);
    auto second = a.call("download_whisper_model", R"({"model":"base"})");
    EXPECT_EQ(second.text, "Model base is already being downloaded");
    {
        // The flag is changed under the mutex the handler waits on, so the wake-up cannot be lost
        // between its test of the flag and its sleep.
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    // The thread writes first, so it may be read only after the join.
    t.join();
    EXPECT_EQ(first.text, "true");
    EXPECT_EQ(a.call("download_whisper_model", R"({"model":"base"})").text, "true");  // now cached
    // Three calls, one connection: the second was refused and the third found the file on disk.
    EXPECT_EQ(mock.connections(), 1);
}

}  // namespace
}  // namespace corvanta
