// The transcription commands: files, the audio's encoding and the status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/transcription.h"
#include "framework/log.h"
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
using testing::SpeechCommands;

// Runs the transcription commands against a mock HTTP service that gives a fixed answer. Together
// the tests follow a recording from disk to the upload and its removal, check that malformed
// base64 stops before the network, walk through the status kept between calls, and ask whether a
// key is set. Where a request matters it is read back from the mock; where none may be made, the
// connection count must stay at 0.
TEST_F(SpeechCommands, FileIsSentUnchangedAndRemovedAfterSuccess) {
    MockServer mock(answer(200, R"({"text":"hello","processed_text":"Hello."})"));
    auto& a = app(mock);
    // The explicit length keeps the zero byte inside the data; built from a plain C string, the
    // value would end there.
    const std::string bytes("\x1a\x45\xdf\xa3 webm \x00 data", 15);
    auto file = write_file("chunk.webm", bytes);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::transcription") lines.push_back(r.message);
    });
    auto r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + ",\"authToken\":\"k\"}");
    // The observer holds a reference to the local lines vector, so it is removed before an ASSERT
    // can leave the test and destroy that vector.
    fw::log::remove_observer(obs);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"text":"hello","processed_text":"Hello."})");
    EXPECT_FALSE(fs::exists(file));
    auto part = testing::parse_form(mock.requests().at(0)).at(0);
    EXPECT_EQ(part.data, bytes);
    // The upload is labelled as a WAV recording although the file on disk is chunk.webm and its
    // bytes are passed on as they are.
    EXPECT_EQ(part.filename, "recording.wav");
    EXPECT_EQ(part.content_type, "audio/wav");
    ASSERT_EQ(lines.size(), 2u);
    // The counts come from the reply: "hello" has 5 characters and "Hello." has 6.
    EXPECT_EQ(lines[1], "[Transcription] Whisper result: 5 chars (processed: 6 chars)");
}

TEST_F(SpeechCommands, Base64MustBeCanonical) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    // The JSON escape decodes to a real newline. It follows the four symbols at offsets 0 to 3, so
    // it is reported as byte 10 at offset 4.
    EXPECT_EQ(a.call("whisper_transcribe_bytes", R"({"audioBase64":"aGk=\n","authToken":"t"})").text,
              "base64 decode error: Invalid symbol 10, offset 4.");
    // The padding is missing: three symbols do not fill a group of four.
    EXPECT_EQ(a.call("whisper_transcribe_bytes", R"({"audioBase64":"aGk","authToken":"t"})").text,
              "base64 decode error: Invalid input length.");
    EXPECT_EQ(mock.connections(), 0);
}

TEST_F(SpeechCommands, TranscriptionStatusSequence) {
    MockServer mock(answer(200, "{}"));
    auto& a = app(mock);
    // Each row pairs a command and its arguments with the wanted answer. The rows share one app
    // and depend on their order: a stop clears the language but keeps the model. An absent
    // language becomes en-US, while an empty one stays empty.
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

// A set key that a call could not send (empty, not text) is no key to the page.
TEST_F(SpeechCommands, KeyConfiguredSaysOnlyWhetherAUsableKeyIsSet) {
    MockServer mock(answer(200, "{}"));
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "false"}, {"", "false"}, {"\xff\xfe", "false"}, {"sk-key", "true"}};
    for (const auto& [value, want] : cases) {
        // Starts each case from no variables, so nullopt really means unset, as distinct from set
        // but empty. The bytes ff fe stand for a value that is not valid UTF-8.
        vars_.clear();
        if (value) vars_["WHISPER_API_KEY"] = *value;
        auto r = app(mock).call("whisper_key_configured", "{}");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, want) << value.value_or("(unset)");
    }
    EXPECT_EQ(mock.connections(), 0);
}

}  // namespace
}  // namespace corvanta
