/*
 * Drives the meeting insight, chunk transcription and meeting record commands through an
 * in-process app and compares replies and console output, mostly as exact text. The insight tests
 * need no server. The transcription tests point the app at a loopback mock, so one test can check
 * both the command's reply and the request that reached the server. The kept answers belong to the
 * app, so a test about taking and acknowledging them has to stay with one app, while the helpers
 * that run a single command may build a new one per call. A faked clock is set through a free
 * function, so it must be put back after the test that used it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "commands/clock.h"
#include "commands/meeting_insights.h"
#include "support/audio_support.h"
#include "support/http_mock.h"
#include "support/nested_json.h"
#include "support/console_capture.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono;

// One command call together with what it printed, so a test can check that a refusal printed
// nothing or that a reply and its log line agree.
struct Printed {
    testing::CallResult reply;
    std::string out;
};

class Insights : public ::testing::Test {
protected:
    void SetUp() override {
        fw::CommandTable t;
        // This lookup finds no variable, so the insight tests do not depend on the environment of
        // the machine that runs them.
        commands::declare_meeting_insights(t, [](const char*) { return std::optional<std::string>(); });
        app_ = std::make_unique<testing::TestApp>(std::move(t));
    }
    // Runs after a failed assertion too, so a fixed time from one test cannot leak into the next,
    // where the 13-digit check expects the real clock.
    void TearDown() override { commands::clock::set(nullptr); }
    Printed run(const std::string& command, const std::string& args) {
        // The capture must exist before the call and be taken after it. A new one per call keeps
        // the output of earlier commands out of the comparison.
        testing::Console console;
        auto r = app_->call(command, args);
        return {r, console.take()};
    }
    std::unique_ptr<testing::TestApp> app_;
};

// Dumping the context as a JSON string adds the quotes and escapes, so a context holding quotes or
// a line break still gives a valid request. The context say "a" becomes "say \"a\"" in the request
// text.
std::string request(const std::string& context) {
    return R"({"request":{"context":)" + fw::dump(fw::Json(context)) + "}}";
}

// The keyword is looked for anywhere in the lower-cased text, even inside a longer word, and picks
// one of two templates. The lower-casing is by Unicode rules and serves the search alone: the
// suggestion carries the context with its original letters.
TEST_F(Insights, QuickInsightKeywordOnTheLowerCasedText) {
    const std::string keyword1 = "Quick insight: When discussing complex topics like \"";
    const std::string keyword2 =
        "\", consider breaking down the concept into smaller, digestible parts for better team understanding.";
    const std::string general = "Quick insight: Consider asking open-ended questions to encourage participation. Context: ";
    struct Case {
        std::string context;
        bool keyword;
    } cases[] = {
        {"UltraThink", true},
        {"ULTRATHINK mode", true},
        {"xultrathinky", true},
        {"ultrathin\u212A", true},        // KELVIN SIGN lower-cases to k
        {"ultra think", false},
        {"ULTRATH\u0130NK", false},       // dotted capital I lower-cases to i + U+0307
        {"", false},
        {"say \"ultrathink\"\nnow", true},  // the context goes in unchanged
    };
    for (const auto& c : cases) {
        auto p = run("meeting_quick_insight", request(c.context));
        ASSERT_TRUE(p.reply.ok) << p.reply.text;
        // Parsed into the order-keeping JSON type because the next check compares the keys in
        // sequence. A type that sorts its keys would put "error" first and hide a change of order.
        auto j = fw::OJson::parse(p.reply.text);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"suggestion", "timestamp", "is_fallback", "error"}));
        EXPECT_EQ(j["suggestion"], c.keyword ? keyword1 + c.context + keyword2 : general + c.context) << c.context;
        EXPECT_EQ(j["is_fallback"], false);
        EXPECT_TRUE(j["error"].is_null());
        // No clock is set in this test, so only the size can be checked. Milliseconds since 1970
        // have 13 digits from 2001 until 2286, whereas seconds would have 10.
        EXPECT_EQ(std::to_string(j["timestamp"].get<uint64_t>()).size(), 13u);
        // The console line holds the context raw: the row with quotes and a line break prints them
        // as they are, not as JSON escapes.
        EXPECT_EQ(p.out, "[IPC] meeting:quick-insight called with context: " + c.context + "\n");
    }
}

TEST_F(Insights, TimestampsAreMilliseconds) {
    // The extra 999 microseconds tell cutting off from rounding: rounding to the nearest
    // millisecond would give 1742049005124.
    commands::clock::set([] { return system_clock::time_point(milliseconds(1742049005123) + microseconds(999)); });
    auto j = fw::Json::parse(run("meeting_quick_insight", request("x")).reply.text);
    EXPECT_EQ(j["timestamp"], 1742049005123u);
    // An empty image is accepted here, so the command gets as far as stamping its insight.
    j = fw::Json::parse(run("meeting_analyze_screenshot", R"({"request":{"image":""}})").reply.text);
    EXPECT_EQ(j["insights"][0]["timestamp"], 1742049005123u);
    // A time before 1970 is clamped to 0. Converted straight to an unsigned number, -3000 ms would
    // become a huge timestamp.
    commands::clock::set([] { return system_clock::time_point(seconds(-3)); });
    j = fw::Json::parse(run("meeting_quick_insight", request("x")).reply.text);
    EXPECT_EQ(j["timestamp"], 0u);
}

TEST_F(Insights, AnalyzeScreenshotContext) {
    commands::clock::set([] { return system_clock::time_point(milliseconds(1742049005123)); });
    // The default context stands in for a missing or null one. An empty string counts as given and
    // stays empty. The image text is not checked for being an image, as the first row shows.
    struct Case {
        std::string request, context;
    } cases[] = {
        {R"({"image":"not an image"})", "Meeting screenshot analysis"},
        {R"({"image":"","context":null})", "Meeting screenshot analysis"},
        {R"({"image":"x","context":""})", ""},
        {R"({"image":"x","context":"Quarterly \"plan\""})", "Quarterly \"plan\""},
    };
    for (const auto& c : cases) {
        auto p = run("meeting_analyze_screenshot", R"({"request":)" + c.request + "}");
        ASSERT_TRUE(p.reply.ok) << p.reply.text;
        // Comparing the whole reply fixes key order and spacing as well as values. The context is
        // escaped again on its way into the reply, while the console line below holds it raw.
        EXPECT_EQ(p.reply.text,
                  R"({"summary":"Meeting analysis service ready","insights":[{"insight_type":"action_item",)"
                  R"("urgency":"medium","title":"Screenshot Analysis",)"
                  R"("suggestion":"Screenshot has been captured and is ready for AI analysis.","context":)" +
                      fw::dump(fw::Json(c.context)) +
                      R"(,"timestamp":1742049005123}],"next_actions":["Review captured content","Continue with meeting"]})");
        EXPECT_EQ(p.out, "Analyzing meeting screenshot with context: " + c.context + "\n");
    }
}

TEST_F(Insights, RealtimeAudio) {
    // The number is the count of array elements, which is what the command reports as bytes. The
    // empty array is a valid request and is reported as 0 bytes.
    for (auto [data, n] : {std::pair<const char*, int>{"[]", 0}, {"[0,255,7]", 3}}) {
        auto p = run("meeting_process_realtime_audio", std::string(R"({"audioData":)") + data + "}");
        EXPECT_EQ(p.reply.text, R"({"insights":[],"success":true})");
        EXPECT_EQ(p.out, "meeting:process-realtime-audio called with " + std::to_string(n) +
                             " bytes\nReal-time audio processed for immediate insights\n");
    }
}

TEST_F(Insights, BridgeRefusesBeforeAnythingIsPrinted) {
    // The rows cover a missing request, a missing or mistyped required field, an optional field of
    // the wrong type (null would pass, 5 does not), and 256, which is one more than a byte can
    // hold.
    const char* cases[][2] = {
        {"meeting_quick_insight", R"({})"},
        {"meeting_quick_insight", R"({"request":{}})"},
        {"meeting_quick_insight", R"({"request":{"context":1}})"},
        {"meeting_analyze_screenshot", R"({"request":{"context":"c"}})"},
        {"meeting_analyze_screenshot", R"({"request":{"image":"i","context":5}})"},
        {"meeting_process_realtime_audio", R"({})"},
        {"meeting_process_realtime_audio", R"({"audioData":[256]})"},
    };
    for (auto& c : cases) {
        auto p = run(c[0], c[1]);
        EXPECT_FALSE(p.reply.ok) << c[0] << c[1];
        // The insight commands print a line when they run, so empty output shows that the
        // arguments were refused before the command body started.
        EXPECT_EQ(p.out, "") << c[0] << c[1];
    }
    // When the request is not an object at all, the error has to name the record type that was
    // expected. The search is for a part of the text, so the rest of the wording may change.
    auto named = [&](const char* command, const char* args, const char* record) {
        auto text = run(command, args).reply.text;
        EXPECT_NE(text.find(record), std::string::npos) << text;
    };
    named("meeting_quick_insight", R"({"request":"text"})", "struct QuickInsightRequest");
    named("meeting_analyze_screenshot", R"({"request":7})", "struct AnalysisRequest");
}


// --- chunk transcription against the loopback mock

namespace chunk {

using testing::FormPart;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
using namespace std::chrono_literals;

// Builds a responder that gives the same answer to each request. Status and body are captured by
// value because the server calls it after this function has returned.
MockServer::Responder answer(int status, std::string body) {
    return [=](const RawRequest&) { return RawReply{reply_bytes(status, body)}; };
}

// Fixture for the upload tests. It keeps the environment in a map and builds the app on demand,
// since the app needs the address of a mock that the test creates first.
class Transcribe : public ::testing::Test {
protected:
    std::map<std::string, std::string> vars_;  // the environment the commands read
    std::unique_ptr<testing::TestApp> app_for(MockServer& mock) {
        fw::CommandTable t;
        // The map is read when a command asks, not when the app is built, so a test may change it
        // in between. The lambda holds this fixture's pointer, so the app must not outlive the
        // fixture.
        commands::declare_meeting_insights(t, [this](const char* name) -> std::optional<std::string> {
            auto it = vars_.find(name);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        });
        testing::TestAppOptions o;
        // Sends uploads to the loopback mock. The path is added by the command, as the check for
        // /api/v1/voice/transcribe shows.
        o.settings = {{"transcription_host", mock.base()}};
        // The store of kept answers is created per app, so two apps never share an answer even
        // when the chunk id is the same.
        o.setup = [](fw::App& a) { a.manage(std::make_shared<commands::ChunkAnswers>()); };
        return std::make_unique<testing::TestApp>(std::move(t), std::move(o));
    }
    // The app lives for this one call and its kept answers go with it. Tests that need several
    // calls on the same answers use app_for directly.
    Printed run(MockServer& mock, const std::string& args) {
        auto app = app_for(mock);
        testing::Console console;
        auto r = app->call("meeting_transcribe_audio", args);
        return {r, console.take()};
    }
};

// The three audio bytes are chosen to break text handling: a zero, a byte that is not valid UTF-8,
// and a control character. The extra argument is raw JSON members without a leading comma; an
// empty one leaves the token out altogether.
std::string args(const std::string& extra = R"("authToken":"tok")", const std::string& id = "chunk-7") {
    return R"({"audioBlob":[0,255,26],"chunkId":)" + fw::dump(fw::Json(id)) + (extra.empty() ? "" : "," + extra) +
           "}";
}

// Returns the text parts in the order they were sent, with repeats kept. A map would lose both,
// and the tests compare order.
std::vector<std::pair<std::string, std::string>> plain_parts(const RawRequest& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& p : testing::parse_form(r))
        if (p.name != "file") out.emplace_back(p.name, p.data);
    return out;
}

TEST_F(Transcribe, FormIsSentByteForByte) {
    MockServer mock(answer(200, R"({"text":"hello","segments":[]})"));
    auto p = run(mock, args(R"("authToken":"tok","prompt":"P","hotwords":"H")"));
    ASSERT_TRUE(p.reply.ok) << p.reply.text;
    // The reply is a JSON string, so the quotes are part of the text, while the "5 chars" printed
    // below count the bare word.
    EXPECT_EQ(p.reply.text, "\"hello\"");
    EXPECT_EQ(p.out,
              "meeting:transcribe-audio called for chunk: chunk-7 (3 bytes)\n"
              "meeting:transcribe-audio completed for chunk: chunk-7 (5 chars)\n");
    auto reqs = mock.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/voice/transcribe");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
    const auto& type = r.headers.at("content-type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // In the body a boundary is written with two more dashes in front than in the header, and the
    // last one has two dashes behind it as well.
    const std::string b = "--" + type.substr(type.find('=') + 1);
    auto plain = [&](const std::string& name, const std::string& value) {
        return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The explicit length of 3 is needed because a string built from the bare literal would end at
    // its leading zero byte. The file name is the chunk id plus ".webm". The hotwords travel
    // twice: in their own part and, after a space, at the end of the prompt, which turns "P" and
    // "H" into "P H".
    const std::string expected = b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk-7.webm\"\r\n"
                                 "Content-Type: audio/webm\r\n\r\n" +
                                 std::string("\x00\xff\x1a", 3) + "\r\n" + plain("model", "whisper-1") +
                                 plain("response_format", "json") + plain("language", "en") + plain("hotwords", "H") +
                                 plain("prompt", "P H") + b + "--\r\n";
    EXPECT_EQ(r.body, expected);
}

TEST_F(Transcribe, PromptHotwordsAndLanguageParts) {
    using Parts = std::vector<std::pair<std::string, std::string>>;
    // These two parts come first in each request whatever the options are; the rows below list
    // what follows them.
    const Parts head{{"model", "whisper-1"}, {"response_format", "json"}};
    // Null means the same as absent. An empty prompt or empty hotwords are left out, and joining
    // adds no stray space: an empty prompt with "H" gives "H". Language differs: "en" replaces a
    // missing or null value, but an empty string is sent as given.
    struct Case {
        std::string extra;
        Parts tail;
    } cases[] = {
        {"", {{"language", "en"}}},
        {R"("prompt":null,"hotwords":null,"language":null)", {{"language", "en"}}},
        {R"("prompt":"P")", {{"language", "en"}, {"prompt", "P"}}},
        {R"("hotwords":"H")", {{"language", "en"}, {"hotwords", "H"}, {"prompt", "H"}}},
        {R"("prompt":"P","hotwords":"H")", {{"language", "en"}, {"hotwords", "H"}, {"prompt", "P H"}}},
        {R"("prompt":"","hotwords":"H")", {{"language", "en"}, {"hotwords", "H"}, {"prompt", "H"}}},
        {R"("prompt":"","hotwords":"")", {{"language", "en"}}},
        {R"("prompt":"P","hotwords":"")", {{"language", "en"}, {"prompt", "P"}}},
        {R"("language":"")", {{"language", ""}}},
        {R"("language":"de")", {{"language", "de"}}},
    };
    for (const auto& c : cases) {
        // A new mock per row makes its first recorded request the one this row sent.
        MockServer mock(answer(200, R"({"text":"x"})"));
        auto p = run(mock, args(std::string(R"("authToken":"t")") + (c.extra.empty() ? "" : "," + c.extra)));
        ASSERT_TRUE(p.reply.ok) << c.extra << ": " << p.reply.text;
        Parts want = head;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(plain_parts(mock.requests().at(0)), want) << c.extra;
    }
}

TEST_F(Transcribe, TokenChoice) {
    {
        // This block needs the environment map still empty, so it has to stay ahead of the rows
        // that fill it. The "called" line is printed before the token is looked for, and the
        // refusal comes before a connection is opened.
        MockServer mock(answer(200, R"({"text":"x"})"));
        auto p = run(mock, args(""));
        EXPECT_FALSE(p.reply.ok);
        EXPECT_EQ(p.reply.text, "No auth_token provided and WHISPER_API_KEY not set");
        EXPECT_EQ(p.out, "meeting:transcribe-audio called for chunk: chunk-7 (3 bytes)\n");
        EXPECT_EQ(mock.connections(), 0);
    }
    // The environment is asked when the token is absent or null. A variable that is set but empty
    // still counts as set, so the third row sends an empty bearer token instead of failing.
    struct Case {
        std::string extra;
        const char* env;
        std::string header_line;
    } cases[] = {
        {R"("authToken":"")", "envtok", "authorization: Bearer \r\n"},  // given, even empty: no fallback
        {R"("authToken":null)", "envtok", "authorization: Bearer envtok\r\n"},
        {"", "", "authorization: Bearer \r\n"},
        {R"("authToken":"mine")", "envtok", "authorization: Bearer mine\r\n"},
    };
    vars_["WHISPER_API_URL"] = "http://127.0.0.1:9/elsewhere";  // steers only push-to-talk
    for (const auto& c : cases) {
        vars_["WHISPER_API_KEY"] = c.env;
        MockServer mock(answer(200, R"({"text":"x"})"));
        auto p = run(mock, args(c.extra));
        ASSERT_TRUE(p.reply.ok) << c.extra << ": " << p.reply.text;
        ASSERT_EQ(mock.requests().size(), 1u);
        // The search runs over the raw request head so that the space after "Bearer" and the line
        // end count. Without them, "Bearer " would also match a header that carries a token.
        EXPECT_NE(mock.requests()[0].head.find(c.header_line), std::string::npos) << mock.requests()[0].head;
        // The key taken from the environment must not show up in the console output.
        EXPECT_EQ(p.out.find("envtok"), std::string::npos);
    }
    // An environment value that is not UTF-8 counts as unset.
    auto env = [](const char*) -> std::optional<std::string> { return std::string("\xff\xfe"); };
    // Called directly so the lookup can return bytes that are no valid text. The error is the same
    // one as for an unset variable.
    auto r = commands::meeting_detail::transcribe_chunk({{1}, "c", std::nullopt, {}, {}, {}}, "http://127.0.0.1:9/x",
                                                        env, {});
    EXPECT_EQ(r.error(), "No auth_token provided and WHISPER_API_KEY not set");
}

TEST_F(Transcribe, Replies) {
    // The printed length counts UTF-8 bytes, so "ñ" is reported as 2 chars. An empty "text" is
    // still the answer, and processed_text does not replace it. An array is read by position, its
    // first element being the text. A repeated "text" is refused, but repeats among fields that
    // are not read, nested ones included, do no harm.
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string result;  // the JSON answer, or the error text or its prefix
        std::string last_line;
    } cases[] = {
        {500, "oops", false, "Whisper API error (500): oops", ""},
        {401, "", false, "Whisper API error (401): ", ""},
        {200, R"({"text":"ñ"})", true, "\"ñ\"", "meeting:transcribe-audio completed for chunk: chunk-7 (2 chars)\n"},
        {200, R"({"text":"","processed_text":"P"})", true, "\"\"",
         "meeting:transcribe-audio completed for chunk: chunk-7 (0 chars)\n"},
        {200, R"(["hello"])", true, "\"hello\"", "meeting:transcribe-audio completed for chunk: chunk-7 (5 chars)\n"},
        {201, R"({"other":{"deep":[1,2]},"text":" spaced "})", true, "\" spaced \"",
         "meeting:transcribe-audio completed for chunk: chunk-7 (8 chars)\n"},
        {200, R"({"segments":[]})", false, "Failed to parse Whisper response: ", ""},
        {200, R"({"text":1})", false, "Failed to parse Whisper response: ", ""},
        {200, R"({"text":"a","text":"b"})", false, "Failed to parse Whisper response: duplicate field `text`", ""},
        {200, R"({"id":"a","text":"t","id":{"k":1,"k":2}})", true, "\"t\"",
         "meeting:transcribe-audio completed for chunk: chunk-7 (1 chars)\n"},
        {200, "not json", false, "Failed to parse Whisper response: ", ""},
    };
    for (const auto& c : cases) {
        MockServer mock(answer(c.status, c.body));
        auto p = run(mock, args());
        SCOPED_TRACE(c.body);
        EXPECT_EQ(p.reply.ok, c.ok);
        // Results are compared whole for successes and for HTTP errors, which carry the body.
        // Parse failures are compared by prefix, because what follows is the parser's own wording.
        if (c.ok || c.status != 200) EXPECT_EQ(p.reply.text, c.result);
        else EXPECT_EQ(p.reply.text.rfind(c.result, 0), 0u) << p.reply.text;
        // The failing rows have an empty last line, so this also checks that no "completed" line
        // is printed for them.
        EXPECT_EQ(p.out, "meeting:transcribe-audio called for chunk: chunk-7 (3 bytes)\n" + c.last_line);
    }
}

TEST_F(Transcribe, DeepRepliesAreRefusedPastTheBound) {
    for (size_t levels : testing::kDepthRows) {
        SCOPED_TRACE(levels);
        MockServer mock(answer(200, testing::deep_object(R"("text":"deep")", levels)));
        auto p = run(mock, args());
        // 128 levels is the last depth that is accepted. Past it the expected error names the same
        // column for each depth, so parsing must stop at the bound instead of reading to the end.
        if (levels <= 128) {
            EXPECT_EQ(p.reply.text, "\"deep\"");
        } else {
            EXPECT_FALSE(p.reply.ok);
            EXPECT_EQ(p.reply.text, "Failed to parse Whisper response: recursion limit exceeded at line 1 column 147");
        }
    }
}

TEST_F(Transcribe, TimeLimitCoversTheWholeExchange) {
    // The error depends on where the 1000 ms run out. Before the head arrives, the request itself
    // failed. After a 200 head with 7 of 20 promised body bytes, the reply cannot be parsed. After
    // an error head, the status is known and is reported.
    struct Case {
        RawReply reply;
        std::string prefix;
    } cases[] = {
        {RawReply{reply_bytes(200, R"({"text":"late"})"), 1500ms}, "Whisper request failed: "},
        {RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"text\"", 0ms, 1500ms},
         "Failed to parse Whisper response: "},
        {RawReply{"HTTP/1.1 503 X\r\nContent-Length: 20\r\n\r\nbusy", 0ms, 1500ms}, "Whisper API error (503): "},
    };
    // One thread per case lets the 1500 ms waits overlap instead of adding up.
    std::vector<std::thread> ts;
    // Each thread writes its own element, so no lock is needed. The filler error matches none of
    // the expected prefixes, so a case that did not run fails the check.
    std::vector<fw::Result<std::string>> results(std::size(cases), fw::Error("not run"));
    for (size_t i = 0; i < std::size(cases); ++i)
        ts.emplace_back([&, i] {
            MockServer mock([&](const RawRequest&) { return cases[i].reply; });
            results[i] = commands::meeting_detail::transcribe_chunk(
                {{1, 2}, "c", std::string("t"), {}, {}, {}}, mock.base() + "/api/v1/voice/transcribe",
                fw::process_env, http::Limits{1000ms, {}});
        });
    // All threads are joined before the first assertion, since an ASSERT that returned early would
    // destroy joinable threads and end the program.
    for (auto& t : ts) t.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(results[i].ok()) << i;
        EXPECT_EQ(results[i].error().rfind(cases[i].prefix, 0), 0u) << results[i].error();
    }
    // The four bytes "busy" did arrive, but the body was cut short by the time limit, so the
    // message ends after the colon.
    EXPECT_EQ(results[2].error(), "Whisper API error (503): ");
}

TEST_F(Transcribe, FileNameWithQuoteAndLineBreaks) {
    MockServer mock(answer(200, R"({"text":"x"})"));
    // The chunk id becomes part of a quoted file name in a header. A raw quote would end the name
    // early, and a raw line break would start another header line.
    auto p = run(mock, args(R"("authToken":"t")", "a\"b\r\nX-Injected: 1"));
    ASSERT_TRUE(p.reply.ok) << p.reply.text;
    auto parts = testing::parse_form(mock.requests().at(0));
    // Counting the file parts keeps the loop from passing without a check when the request has
    // none.
    int files = 0;
    for (auto& part : parts) {
        if (part.name != "file") continue;
        ++files;
        // Quote, carriage return and line feed become %22, %0D and %0A; space and colon stay as
        // they are. Comparing the whole header block shows that the part still has two headers.
        EXPECT_EQ(part.headers,
                  "Content-Disposition: form-data; name=\"file\"; filename=\"a%22b%0D%0AX-Injected: 1.webm\"\r\n"
                  "Content-Type: audio/webm");
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(mock.requests()[0].head.find("X-Injected"), std::string::npos);
}

// A page loaded again takes the answer of a chunk it sent before instead of sending it again; the
// answer stays until a page acknowledges it, so a page that went away before it could leaves it
// for the next one.
TEST_F(Transcribe, AnswersAreKeptUntilAcknowledged) {
    // A failed upload is kept like a successful one, so a later page learns of the error as well.
    // Text and error are never both filled: the other one is null.
    struct Case {
        int status;
        std::string body;
        std::string taken;
    } cases[] = {
        {200, R"({"text":"kept words"})", R"({"status":"done","text":"kept words","error":null})"},
        {401, "no", R"({"status":"failed","text":null,"error":"Whisper API error (401): no"})"},
    };
    const std::string take = R"({"chunkId":"chunk-7"})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        MockServer mock(answer(c.status, c.body));
        // One app serves the whole sequence because the answers live in it.
        auto app = app_for(mock);
        (void)app->call("meeting_transcribe_audio", args());
        EXPECT_EQ(app->call("meeting_take_chunk_answer", take).text, c.taken);
        // The second take repeats the first to show that taking does not use the answer up; the
        // acknowledgement does.
        EXPECT_EQ(app->call("meeting_take_chunk_answer", take).text, c.taken);
        EXPECT_TRUE(app->call("meeting_ack_chunk_answer", take).ok);
        EXPECT_EQ(app->call("meeting_take_chunk_answer", take).text, R"({"status":"none","text":null,"error":null})");
        EXPECT_EQ(mock.requests().size(), 1u);
    }
}

TEST_F(Transcribe, TakeWaitsForTheUploadInFlight) {
    // Set on the server's side once the request has arrived. The loop below waits for it, because
    // a take that came before the upload was registered would find nothing to wait for.
    std::atomic<bool> asked{false};
    MockServer mock([&](const RawRequest&) {
        asked = true;
        // The 800 ms delay keeps the upload open long enough for the take to start while it is in
        // flight.
        return RawReply{reply_bytes(200, R"({"text":"late words"})"), 800ms};
    });
    auto app = app_for(mock);
    std::thread upload([&] { (void)app->call("meeting_transcribe_audio", args()); });
    while (!asked) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(app->call("meeting_take_chunk_answer", R"({"chunkId":"chunk-7"})").text,
              R"({"status":"done","text":"late words","error":null})");
    // The thread uses the app and the mock by reference, so it must end before they go out of
    // scope.
    upload.join();
    EXPECT_EQ(mock.requests().size(), 1u);
}

// Two pages wait for one upload (the first went away with its call pending): the answer wakes
// both, and an acknowledgement of an upload still in flight lets nothing go.
TEST(ChunkAnswers, AnAnswerWakesEveryWaitingTake) {
    // The minute given here is longer than the 20 s each waiter gets below, so a take that merely
    // sat it out would fail the test.
    commands::ChunkAnswers a(std::chrono::minutes(1));
    std::atomic<bool> stop{false};
    // The returned value identifies this upload and has to be handed back to finish.
    const auto upload = a.begin("chunk-1");
    a.acknowledge("chunk-1");
    auto first = std::async(std::launch::async, [&] { return a.take("chunk-1", stop); });
    auto second = std::async(std::launch::async, [&] { return a.take("chunk-1", stop); });
    // Gives both takes time to start waiting. If one is late it finds the finished answer, so a
    // slow machine cannot make the test fail.
    std::this_thread::sleep_for(100ms);
    a.finish("chunk-1", upload, std::string("words"));
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the answer did not wake a waiting take";
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready) << "the answer did not wake a waiting take";
    EXPECT_EQ(first.get().text, "words");
    EXPECT_EQ(second.get().text, "words");
}

// The meeting record outlives the program in its data folder; a disk that fills refuses the
// write in words and keeps the last record written.
TEST(MeetingRecord, AFullDiskRefusesTheWriteAndKeepsTheLastRecord) {
    // The disk holds 64 KiB and the second record is 256 KiB, so that write cannot succeed, while
    // the small one fits easily.
    audio_test::TinyDisk disk(64 << 10);
    fw::CommandTable t;
    commands::declare_meeting_insights(t, [](const char*) { return std::optional<std::string>(); });
    testing::TestAppOptions o;
    // Moves the app's data folder onto the small disk.
    o.env = testing::process_env_with({{"XDG_DATA_HOME", disk.path.string()}});
    testing::TestApp app(std::move(t), std::move(o));
    // Without a saved record, loading succeeds and returns JSON null.
    EXPECT_EQ(app.call("meeting_load_record").text, "null");
    const std::string small = R"({"chunks":[{"n":1,"status":"done","text":"kept","error":null}],"next":2})";
    // The record is passed as one string, not as an object. Dumping the argument escapes its
    // quotes.
    auto save = [&](const std::string& record) {
        return app.call("meeting_save_record", fw::Json{{"record", record}}.dump());
    };
    ASSERT_TRUE(save(small).ok);
    auto full = save(std::string(256 << 10, 'x'));
    EXPECT_FALSE(full.ok);
    // A really mounted disk reports that it is full; without the mount the expected refusal is the
    // one for a file that is too large.
    EXPECT_EQ(full.text.rfind(disk.mounted() ? "No space left on device" : "File too large", 0), 0u) << full.text;
    // The saved string comes back as a JSON string, hence the second dump. Equality after the
    // refused write shows that the earlier record was not cut short or overwritten.
    EXPECT_EQ(app.call("meeting_load_record").text, fw::Json(small).dump());
    struct stat st{};
    ASSERT_EQ(::stat((app.app().paths().app_data / "meeting-record.json").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ChunkAnswers, ALaterUploadOfTheSameChunkWins) {
    commands::ChunkAnswers a;
    std::atomic<bool> stop{false};
    const auto first = a.begin("chunk-1");
    const auto second = a.begin("chunk-1");
    a.finish("chunk-1", second, std::string("new"));
    // The first upload ends last, but its number was replaced by the second begin, so its answer
    // is ignored. Without that check, "old" would overwrite "new".
    a.finish("chunk-1", first, std::string("old"));
    EXPECT_EQ(a.take("chunk-1", stop).text, "new");
    // In flight at the program's end: no answer, and no wait.
    a.begin("chunk-2");
    // Must be set before the take: this upload is never finished, so the take would otherwise have
    // nothing to wake it.
    stop = true;
    EXPECT_EQ(a.take("chunk-2", stop).status, "none");
}

}  // namespace chunk
}  // namespace
}  // namespace corvanta
