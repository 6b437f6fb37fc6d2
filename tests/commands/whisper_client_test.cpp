// The remote transcription exchange through the transcription commands: the form, the bearer token, the replies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/whisper_client.h"
#include "framework/log.h"
#include "support/http_mock.h"
#include "support/nested_json.h"
#include "support/speech_app.h"
#include "support/test_app.h"
#include "utils/base64.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::answer;
using testing::json_str;
using testing::MockServer;
using testing::SpeechCommands;

// Pins the complete request behind one bytes call: method, path, bearer header and multipart body.
// The body is compared as a single string, so a reordered part, an extra part header or a lost
// line break fails the test.
TEST_F(SpeechCommands, FormIsSentByteForByte) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    auto r = a.call("whisper_transcribe_bytes",
                    bytes_args(R"("authToken":"tok","language":"de","prompt":"p q","hotwords":"w")"));
    ASSERT_TRUE(r.ok) << r.text;
    auto req = mock.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/v1/voice/transcribe");
    // Searches the raw head with the line breaks on both sides, so the header has to be a whole
    // line with a lower-case name and nothing after the token.
    EXPECT_NE(req.head.find("\r\nauthorization: Bearer tok\r\n"), std::string::npos) << req.head;
    const std::string type = req.headers.at("content-type");
    // rfind with position 0 can match only at the start, which makes this a prefix test. It has to
    // stop the test on failure, because the boundary is cut out of the same string below.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // The boundary is read from the request, so the test does not depend on how it is chosen. In
    // the body each delimiter is that value with two more dashes in front.
    const std::string b = "--" + type.substr(type.find('=') + 1);
    // Builds one plain text part: delimiter line, disposition line, blank line, value, line break.
    // Text parts carry no Content-Type line; the file part does.
    auto text = [&](const char* name, const char* value) {
        return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The file comes first, then the two fixed fields, then the three optional ones in the order
    // language, prompt, hotwords. The last delimiter gets two closing dashes and a line break, and
    // those bytes count towards the content length checked below.
    const std::string expected = b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\nRIFFdata\r\n" +
                                 text("model", "whisper-1") + text("response_format", "json") +
                                 text("language", "de") + text("prompt", "p q") + text("hotwords", "w") + b + "--\r\n";
    EXPECT_EQ(req.body, expected);
    EXPECT_EQ(std::stoul(req.headers.at("content-length")), expected.size());
}

// Checks which form parts are present for absent, null, empty and blank arguments. Part names are
// compared as an ordered list, so both a surplus part and a changed order are caught.
TEST_F(SpeechCommands, OptionalPartsFollowTheArguments) {
    MockServer mock(answer(200, R"({"text":"hi"})"));
    auto& a = app(mock);
    struct Case {
        std::string extra;
        std::vector<std::string> names;
        std::string language;
    };
    // These four parts are expected in every request. Language is among them because it falls back
    // to a default when the caller gives none, and it sits at index 3, which the value check in
    // the loop relies on.
    const std::vector<std::string> base = {"file", "model", "response_format", "language"};
    auto plus = [&](std::vector<std::string> more) {
        auto v = base;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // An absent or null language becomes "en", while an empty one is sent as an empty part. Prompt
    // and hotwords behave differently: empty means the part is left out, yet a prompt of one space
    // is still sent, so the value is not trimmed before that decision.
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
        // One server serves all the cases and each call makes one request, so request i belongs to
        // case i. A retry or an additional request would shift the pairing.
        auto parts = testing::parse_form(mock.requests().at(i));
        std::vector<std::string> names;
        for (auto& p : parts) names.push_back(p.name);
        EXPECT_EQ(names, cases[i].names) << cases[i].extra;
        EXPECT_EQ(parts.at(3).data, cases[i].language) << cases[i].extra;
    }
}

// Runs the transcription command against one canned reply per row and compares both the success
// flag and the exact text. The rows cover accepted bodies, bodies the parser refuses, and error
// statuses, whose body is passed on in the message.
TEST_F(SpeechCommands, ReplyTable) {
    struct Case {
        int status;
        std::string body;
        std::string type;
        bool ok;
        std::string text;  // the answer's JSON, or the error text
    };
    const std::string parse = "Failed to parse Whisper response: ";
    // A missing or null processed_text is filled from text, and unknown fields are ignored even
    // when repeated, but a repeated known field is an error at the top level and inside a segment.
    // Nesting passes at 128 and fails at 129; depth 100000 stops at the same column, so parsing
    // ends where the limit is hit. In the trailing-characters row the object takes 13 columns and
    // a space the 14th, hence column 15. Status 204 counts as success, so its empty body becomes a
    // parse error. The byte fc in the iso-8859-1 reply comes out as the UTF-8 pair c3 bc.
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
        // The server is created inside the loop because its reply is fixed at construction; each
        // row needs its own, and the app is pointed at it before the call.
        MockServer mock(answer(c.status, c.body, c.type));
        auto& a = app(mock);
        auto r = a.call("whisper_transcribe_bytes", bytes_args());
        EXPECT_EQ(r.ok, c.ok) << c.body;
        EXPECT_EQ(r.text, c.text) << c.status << " " << c.body;
    }
}

// Follows the order of checks in the commands: the audio file is read first, then the token is
// settled, and only then is a connection opened. The steps share one server, so the connection
// count shows which calls stopped early.
TEST_F(SpeechCommands, TokenComesFromTheArgumentThenTheEnvironment) {
    MockServer mock(answer(401, "Unauthorized", "text/plain"));
    auto& a = app(mock);
    // Collects the messages of the transcription target alone; records from other targets would
    // upset the count of one expected below.
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::transcription") lines.push_back(r.message);
    });

    // The content is ten bytes long, matching the size in the expected log line. That line appears
    // although the call fails for want of a token, which shows the file was read before the token
    // was looked up.
    auto file = write_file("a.webm", "webm bytes");
    auto r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + "}");
    EXPECT_EQ(r.text, "No auth_token provided and WHISPER_API_KEY not set");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(mock.connections(), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Transcription] Whisper transcribe file: " + file.string() + " (10 bytes)");

    // Neither an argument nor the environment supplies a token here, yet the read error is what
    // comes back, so a bad path takes precedence over a missing token.
    auto missing = (root_ / "missing.wav").string();
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(missing) + "}");
    EXPECT_EQ(r.text, "Failed to read audio file '" + missing + "': No such file or directory (os error 2)");
    // A directory exists but cannot be read as a file, so it gives its own system error and not
    // the one for a missing path.
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(root_.string()) + ",\"authToken\":\"t\"}");
    EXPECT_EQ(r.text, "Failed to read audio file '" + root_.string() + "': Is a directory (os error 21)");

    // These two bytes are not valid UTF-8. Such a value is treated as if the variable were not
    // set, and no connection is made.
    vars_["WHISPER_API_KEY"] = "\xff\xfe";
    EXPECT_EQ(a.call("whisper_transcribe_bytes", bytes_args("")).text, "No auth_token provided and WHISPER_API_KEY not set");
    EXPECT_EQ(mock.connections(), 0);

    vars_["WHISPER_API_KEY"] = "envkey";
    r = a.call("whisper_transcribe_bytes", bytes_args(""));
    EXPECT_EQ(r.text, "Whisper API error (401): Unauthorized");
    // The 401 reply proves the call got as far as the server; the recorded header then shows that
    // the key came from the environment.
    EXPECT_EQ(mock.requests().back().headers.at("authorization"), "Bearer envkey");

    // An empty token is used as given, even with a key in the environment.
    r = a.call("whisper_transcribe_file", "{\"filePath\":" + json_str(file.string()) + ",\"authToken\":\"\"}");
    EXPECT_EQ(r.text, "Whisper API error (401): Unauthorized");
    // The space after Bearer has to survive with nothing behind it: falling back to envkey, or
    // trimming the header, would break this match.
    EXPECT_NE(mock.requests().back().head.find("\r\nauthorization: Bearer \r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(file)) << "a failed exchange keeps the file";
    // The observer writes into the local lines vector by reference, so it is taken out before that
    // vector goes away.
    fw::log::remove_observer(obs);
}

}  // namespace
}  // namespace corvanta
