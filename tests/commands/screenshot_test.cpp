// The capture commands over a fake screen; screen analysis and transcript summaries against a
// loopback chat-completions mock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>

#include "commands/meeting.h"
#include "commands/screenshot.h"
#include "support/fake_screen.h"
#include "support/http_mock.h"
#include "support/nested_json.h"
#include "support/png_read.h"
#include "support/console_capture.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
using testing::Console;
using testing::TestApp;
using screen::two_displays;

// The expected prompts are these heads and tails with the request's context between them, so a
// changed word in the commands' prompt text fails the tests.
const std::string kMeetingHead = "Analyze this screenshot from a meeting context: ";
const std::string kMeetingTail =
    ". Look for: 1) Meeting participants and engagement 2) Shared screens or presentations 3) Chat/messaging "
    "activity 4) Any productivity insights 5) Potential distractions 6) UI elements that might need attention. "
    "Provide actionable insights for improving meeting effectiveness.";
const std::string kGeneralHead = "Provide a comprehensive analysis of this screenshot in the context of: ";
const std::string kGeneralTail = ". Identify key elements, user activities, and provide actionable insights.";
// Follows the transcript directly in the expected request; the two leading newlines are what
// separates them.
const std::string kInstruction =
    "\n\nPlease provide a structured summary of this meeting transcript. Respond with a JSON object containing "
    "exactly these fields:\n- \"summary\": A concise 2-3 sentence summary of the meeting\n- \"action_items\": Array "
    "of action items mentioned (empty array if none)\n- \"key_topics\": Array of main topics discussed (max 5)";

// The content goes in as a JSON string and is escaped by the dump, so an answer that is itself
// JSON, as the summary tests use, crosses as text and has to be parsed a second time by the
// command.
std::string answer_reply(const std::string& content) {
    fw::OJson j = {{"id", "chatcmpl-1"},
                   {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}},
                   {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}}};
    return fw::dump(j);
}

// A chat service on loopback, the environment the commands see, and the app under test.
class Chat : public ::testing::Test {
protected:
    // The handler reads reply_ when a request arrives, under the lock the setters take, so a test
    // can change the answer between calls without restarting the server.
    Chat()
        : mock_([this](const RawRequest&) {
              std::lock_guard<std::mutex> l(m_);
              return reply_;
          }) {}

    // Gives each test a good answer to start from; the summary tests replace it, since "All good"
    // is not the JSON object they need.
    void SetUp() override { answer_with(200, answer_reply("All good")); }

    // The reply stays in force for later requests until it is replaced. The delay goes with it,
    // which is how tests make the service slow.
    void answer_with(int status, const std::string& body, std::chrono::milliseconds delay = 0ms) {
        std::lock_guard<std::mutex> l(m_);
        reply_ = RawReply{reply_bytes(status, body), delay};
    }
    // For replies that reply_bytes would not build, such as a body shorter than its announced
    // length.
    void answer_raw(RawReply r) {
        std::lock_guard<std::mutex> l(m_);
        reply_ = std::move(r);
    }

    // The app is made on the first command. The time limit is copied into it then, so a test must
    // set limit before its first call, while env is looked up through the fixture and may change
    // between calls.
    TestApp& app() {
        if (!app_) {
            fw::CommandTable t;
            commands::ScreenshotServices s;
            s.env = [this](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                // A missing name gives nullopt, but a name mapped to an empty string gives that
                // empty string. The key tests depend on the difference: an empty key is still
                // sent.
                if (it == env.end()) return std::nullopt;
                return it->second;
            };
            s.chat_limit = limit;
            commands::declare_screenshot_with(t, std::move(s));
            testing::TestAppOptions o;
            // Points the chat commands at the loopback server instead of the public service.
            o.settings = {{"chat_host", mock_.base()}};
            app_ = std::make_unique<TestApp>(std::move(t), std::move(o));
        }
        return *app_;
    }
    testing::CallResult analyze(const std::string& args = R"({"imageData":[1,2,3]})") {
        return app().call("analyze_screenshot", args);
    }
    testing::CallResult summarize(const std::string& args = R"({"transcript":"hello"})") {
        return app().call("summarize_transcript", args);
    }
    // The index counts the requests recorded by the mock since the test began, not since the last
    // call; at() throws if the command sent fewer.
    fw::Json sent_body(size_t i = 0) { return fw::Json::parse(mock_.requests().at(i).body); }
    std::string sent_text(size_t i = 0) { return sent_body(i)["messages"][0]["content"][0]["text"]; }

    std::map<std::string, std::string> env{{"OPENAI_API_KEY", "sk-test"}};
    // Starts at the commands' own limit; lowering it works only before app() has built the app.
    std::chrono::milliseconds limit = commands::kChatTimeLimit;
    MockServer mock_;

private:
    std::mutex m_;
    RawReply reply_;
    std::unique_ptr<TestApp> app_;
};

// The measured time differs from run to run, so it is swapped for T before an exact comparison.
// The pattern takes exponents too: both 0.012 and 1.2e-05 become T.
std::string without_time(std::string json) {
    return std::regex_replace(json, std::regex(R"("processing_time":[0-9.e-]+)"), R"("processing_time":T)");
}

TEST_F(Chat, AnalysisSendsTheExactRequestAndAnswersTheFixedRecord) {
    Console con;
    // The context holds quotation marks to show that it is escaped when it is placed inside the
    // JSON request.
    auto r = analyze(R"({"imageData":[1,2,3],"context":"a \"quoted\" task","analysisType":"productivity"})");
    auto out = con.take();
    ASSERT_TRUE(r.ok) << r.text;
    auto reqs = mock_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer sk-test");
    EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
    // Compared as text, so the order of the fields counts as well as their values. The bytes 1, 2,
    // 3 split into the six-bit groups 0, 16, 8, 3, which base64 writes as AQID.
    EXPECT_EQ(reqs[0].body,
              R"({"model":"gpt-4-vision-preview","messages":[{"role":"user","content":[{"type":"text","text":"Analyze )"
              R"(this screenshot for productivity insights: a \"quoted\" task. Look for: 1) Active applications and )"
              R"(workflows 2) Task management 3) Focus indicators 4) Potential distractions 5) Time management 6) )"
              R"(Collaboration tools usage. Suggest specific actions to improve productivity."},{"type":"image_url",)"
              R"("image_url":{"url":"data:image/png;base64,AQID","detail":"high"}}]}],"max_tokens":1000})");
    // The reply's text appears twice, as the description and in the one insight, and insight_type
    // repeats the requested type. The confidences and the 1920x1080 window come back although the
    // image was three bytes long.
    EXPECT_EQ(without_time(r.text),
              R"({"description":"All good","insights":[{"insight_type":"productivity","title":"Screen Analysis )"
              R"(Complete","description":"All good","importance":"medium","suggested_action":"Review the identified )"
              R"(elements and consider the recommendations"}],"confidence":0.85,"processing_time":T,)"
              R"("detected_elements":[{"element_type":"window","text":"Main Application Window","position":{"x":0,)"
              R"("y":0,"width":1920,"height":1080},"confidence":0.9}]})");
    // A pattern, not a fixed text, because the seconds vary; two decimals are required.
    EXPECT_TRUE(std::regex_match(out, std::regex("\\[Screenshot\\] Analyzing screenshot: 3 bytes\n"
                                                 "\\[Screenshot\\] Using OpenAI Vision API for analysis\n"
                                                 "\\[Screenshot\\] \u2705 Analysis completed in [0-9]+\\.[0-9][0-9]s\n")))
        << out;
    // The key was sent in the request header, but must not show up in the console lines.
    EXPECT_EQ(out.find("sk-test"), std::string::npos);
}

TEST_F(Chat, PromptByAnalysisType) {
    // Types are matched by exact case: "Meeting" gets the general prompt, yet its insight_type
    // keeps the caller's spelling. Absent or null arguments take the defaults, while an empty
    // string counts as given, so an empty context leaves a bare gap before the full stop.
    struct Case {
        const char* args;
        std::string prompt;
        const char* insight_type;
    } cases[] = {
        {R"({"imageData":[],"analysisType":"Meeting","context":"c"})", kGeneralHead + "c" + kGeneralTail, "Meeting"},
        {R"({"imageData":[],"analysisType":"","context":"c"})", kGeneralHead + "c" + kGeneralTail, ""},
        {R"({"imageData":[]})", kMeetingHead + "general productivity analysis" + kMeetingTail, "meeting"},
        {R"({"imageData":[],"analysisType":null,"context":null})",
         kMeetingHead + "general productivity analysis" + kMeetingTail, "meeting"},
        {R"({"imageData":[],"analysisType":"other","context":""})",
         "Provide a comprehensive analysis of this screenshot in the context of: . Identify key elements, user "
         "activities, and provide actionable insights.",
         "other"},
        {R"({"imageData":[],"analysisType":"attention","context":"x"})",
         "Analyze this screenshot for attention and focus patterns: x. Look for: 1) Notification interruptions 2) "
         "Multitasking indicators 3) Deep work vs shallow work 4) Digital wellness 5) Break recommendations. "
         "Provide insights to improve focus and attention management.",
         "attention"},
    };
    // Each successful analysis sends one request, so the counter moves along the mock's list in
    // step with the cases.
    size_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = analyze(c.args);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(sent_text(i++), c.prompt);
        EXPECT_EQ(fw::Json::parse(r.text)["insights"][0]["insight_type"], c.insight_type);
    }
}

TEST_F(Chat, EmptyImageStillSendsTheBarePrefix) {
    Console con;
    auto r = analyze(R"({"imageData":[]})");
    EXPECT_EQ(con.take().rfind("[Screenshot] Analyzing screenshot: 0 bytes\n", 0), 0u);
    ASSERT_TRUE(r.ok) << r.text;
    // With no bytes to encode, the data URL stops right after its comma; the empty image is
    // neither refused nor left out.
    EXPECT_EQ(sent_body()["messages"][0]["content"][1]["image_url"]["url"], "data:image/png;base64,");
}

TEST_F(Chat, AnalysisKeyRows) {
    // A null lines field means the output is not compared, needed for the last row because its
    // completion line carries a varying time. The byte ff cannot occur in UTF-8, so that key is
    // treated as unset. A key with a line feed gets as far as the request, which then fails
    // without connecting.
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::string want;  // prefix of the result or the error
        bool reaches_service;
        const char* lines;
    } cases[] = {
        {"unset", std::nullopt, "OpenAI API key not found. Set OPENAI_API_KEY environment variable.", false,
         "[Screenshot] Analyzing screenshot: 3 bytes\n"},
        {"not UTF-8", std::string("sk-\xff"), "OpenAI API key not found. Set OPENAI_API_KEY environment variable.",
         false, "[Screenshot] Analyzing screenshot: 3 bytes\n"},
        {"line feed", std::string("sk-a\nX-Injected: 1"), "OpenAI API request failed: ", false,
         "[Screenshot] Analyzing screenshot: 3 bytes\n[Screenshot] Using OpenAI Vision API for analysis\n"},
        {"empty", std::string(), R"({"description":"All good")", true, nullptr},
    };
    // The mock's connection count keeps growing, so each row is judged by the difference from the
    // row before.
    int before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed in place between calls; this works because the app looks the name up afresh for
        // each command.
        if (c.key) env["OPENAI_API_KEY"] = *c.key;
        else env.erase("OPENAI_API_KEY");
        Console con;
        auto r = analyze();
        auto out = con.take();
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
        if (c.lines) {
            EXPECT_EQ(out, c.lines);
        }
        // Counts connections rather than requests, so a refused key must fail before even a socket
        // is opened.
        EXPECT_EQ(mock_.connections() - before, c.reaches_service ? 1 : 0);
        // An error must not quote the key. The empty key is left out because searching for an
        // empty string succeeds at position 0.
        if (c.key && !c.key->empty()) {
            EXPECT_EQ(r.text.find(*c.key), std::string::npos);
        }
        before = mock_.connections();
    }
    // Of the four rows, only the empty key got through. The raw head is searched so that the space
    // after Bearer and the line end right behind it are both checked.
    ASSERT_EQ(mock_.requests().size(), 1u);
    EXPECT_NE(mock_.requests()[0].head.find("\r\nauthorization: Bearer \r\n"), std::string::npos)
        << mock_.requests()[0].head;
}

TEST_F(Chat, ServiceErrorBodyPassesThroughExactly) {
    // The service's body is appended to the prefix byte for byte, not parsed for its message. An
    // empty body, as in the 500 reply below, leaves the prefix alone, and both commands share this
    // text.
    const std::string body = R"({"error":{"message":"Incorrect API key provided: sk-t***","type":"invalid_request_error"}})";
    answer_with(401, body);
    auto r = analyze();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "OpenAI API error: " + body);
    answer_with(500, "");
    EXPECT_EQ(summarize().text, "OpenAI API error: ");
}

TEST_F(Chat, ReplyTable) {
    const std::string bad = "Failed to parse OpenAI response: ";
    const std::string msg = R"({"message":{"content":"first"}})";
    // Usage may be absent or null, but once present it needs all three counts, each within an
    // unsigned 32-bit number: 4294967296 is one past the largest. Repeating a key the reader uses
    // is an error that names the path to it, whereas repeated keys it does not use are ignored at
    // any depth shown here.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string want;  // description, or the error's prefix
    } cases[] = {
        {"two choices", R"({"choices":[)" + msg + R"(,{"message":{"content":"second"}}]})", true, "first"},
        {"usage absent", R"({"choices":[)" + msg + "]}", true, "first"},
        {"usage null", R"({"choices":[)" + msg + R"(],"usage":null})", true, "first"},
        {"unknown keys", R"({"object":{"x":[null]},"choices":[{"index":0,"message":{"role":"a","content":"first",)"
                         R"("refusal":null}}],"created":1})",
         true, "first"},
        {"empty answer", R"({"choices":[{"message":{"content":""}}]})", true, ""},
        {"usage without total", R"({"choices":[)" + msg + R"(],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
         false, bad},
        {"negative count",
         R"({"choices":[)" + msg + R"(],"usage":{"prompt_tokens":-1,"completion_tokens":2,"total_tokens":1}})", false,
         bad},
        {"count beyond 32 bits",
         R"({"choices":[)" + msg + R"(],"usage":{"prompt_tokens":4294967296,"completion_tokens":2,"total_tokens":1}})",
         false, bad},
        {"content null", R"({"choices":[{"message":{"content":null}}]})", false, bad},
        {"listed key twice", R"({"choices":[)" + msg + R"(],"choices":[]})", false, bad + "duplicate field `choices`"},
        {"content twice", R"({"choices":[{"message":{"content":"a","content":"b"}}]})", false,
         bad + "field `choices`: element 0: field `message`: duplicate field `content`"},
        {"usage twice", R"({"choices":[)" + msg + R"(],"usage":null,"usage":null})", false,
         bad + "duplicate field `usage`"},
        {"unlisted keys twice", R"({"id":"a","id":"b","choices":[{"index":0,"index":1,"message":{"role":"a",)"
                                R"("role":"b","content":"first"}}]})",
         true, "first"},
        {"a key twice inside an unlisted value", R"({"object":{"k":1,"k":2},"choices":[)" + msg + "]}", true, "first"},
        {"choices missing", R"({"usage":null})", false, bad},
        {"not JSON", "<html>busy</html>", false, bad},
        {"empty choices", R"({"choices":[]})", false, "No analysis results from OpenAI"},
    };
    // One app serves all the rows; just the reply changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(200, c.body);
        auto r = analyze();
        EXPECT_EQ(r.ok, c.ok) << r.text;
        // A good row compares the description exactly; a bad row fixes the start of the error and
        // leaves the parser's detail open, except where the table spells it out.
        if (c.ok) EXPECT_EQ(fw::Json::parse(r.text)["description"], c.want);
        else EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
    }
}

TEST_F(Chat, TimeLimitCoversHeadAndBody) {
    // Must come before the first analyze(), which copies the limit into the app.
    limit = 1s;
    // The reply is held back for 1.5 seconds, half a second past the limit, so the wait for the
    // head runs out.
    answer_with(200, answer_reply("late"), 1500ms);
    auto late_head = analyze();
    EXPECT_EQ(late_head.text.rfind("OpenAI API request failed: ", 0), 0u) << late_head.text;
    // Here the head arrives at once and promises 100 bytes, but only the 11 of {"choices": follow.
    // The limit has to cover the wait for the body too, or this call would outlast it.
    answer_raw({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"choices\":", 0ms,
                1500ms});
    auto late_body = analyze();
    EXPECT_EQ(late_body.text.rfind("OpenAI API request failed: ", 0), 0u) << late_body.text;
}

TEST_F(Chat, ProcessingTimeIncludesTheWait) {
    // The 300 ms wait must show up as at least 0.3, which also fixes the unit of processing_time
    // as seconds.
    answer_with(200, answer_reply("slow"), 300ms);
    auto r = analyze();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_GE(fw::Json::parse(r.text)["processing_time"].get<double>(), 0.3);
}

TEST_F(Chat, SummaryRequestText) {
    // Pins the length of the expected text, so an accidental edit to the long literal above is
    // noticed here first.
    EXPECT_EQ(kInstruction.size(), 311u);
    // A title that is null or absent adds nothing, but an empty one still adds its "Meeting: "
    // line. An empty transcript is sent as well, leaving the title and the instruction.
    struct Case {
        const char* args;
        std::string text;
    } cases[] = {
        {R"({"transcript":"A: hi\nB: bye","meetingTitle":"Weekly"})", "Meeting: Weekly\n\nA: hi\nB: bye" + kInstruction},
        {R"({"transcript":"hello"})", "hello" + kInstruction},
        {R"({"transcript":"hello","meetingTitle":null})", "hello" + kInstruction},
        {R"({"transcript":"hello","meetingTitle":""})", "Meeting: \n\nhello" + kInstruction},
        {R"({"transcript":"","meetingTitle":"Weekly"})", "Meeting: Weekly\n\n" + kInstruction},
    };
    // The answer has to be a valid summary object, or the command would fail before the request
    // could be looked at.
    answer_with(200, answer_reply(R"({"summary":"s","action_items":[],"key_topics":[]})"));
    size_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Console con;
        auto r = summarize(c.args);
        // Unlike the analysis, a summary writes nothing to the console.
        EXPECT_EQ(con.take(), "");
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(sent_text(i), c.text);
        // The counter advances here, after both reads of the same request.
        auto body = sent_body(i++);
        EXPECT_EQ(body["model"], "gpt-4o-mini");
        EXPECT_EQ(body["max_tokens"], 1000);
        EXPECT_EQ(body["messages"].size(), 1u);
        EXPECT_EQ(body["messages"][0]["content"].size(), 1u);
    }
    // Request 1 is the second row, "hello" without a title. The last piece uses the delimiter ~
    // because its text contains a closing bracket followed by a quotation mark, which would end a
    // plain raw string early.
    EXPECT_EQ(mock_.requests()[1].body,
              R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":[{"type":"text","text":"hello\n\n)"
              R"(Please provide a structured summary of this meeting transcript. Respond with a JSON object )"
              R"(containing exactly these fields:\n- \"summary\": A concise 2-3 sentence summary of the meeting\n)"
              R"(- \"action_items\": Array of action items mentioned (empty array if none)\n- \"key_topics\": Array )"
              R"~(of main topics discussed (max 5)"}]}],"max_tokens":1000})~");
}

TEST_F(Chat, SummaryKeyRows) {
    // The first name wins whenever it is set to valid UTF-8, even if it is empty. A value that is
    // not UTF-8 counts as unset, so the second name is tried, and the error appears when neither
    // gives a usable key.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string want;  // the authorization header, or the error
    } cases[] = {
        {"first", {{"OPENAI_API_KEY", "a"}, {"CORVANTA_OPENAI_KEY", "b"}}, "Bearer a"},
        {"second", {{"CORVANTA_OPENAI_KEY", "b"}}, "Bearer b"},
        {"empty first wins", {{"OPENAI_API_KEY", ""}, {"CORVANTA_OPENAI_KEY", "b"}}, "Bearer "},
        {"first not UTF-8", {{"OPENAI_API_KEY", "\xc3"}, {"CORVANTA_OPENAI_KEY", "b"}}, "Bearer b"},
        {"none", {}, "OPENAI_API_KEY or CORVANTA_OPENAI_KEY not set"},
        {"neither UTF-8", {{"OPENAI_API_KEY", "\xc3"}, {"CORVANTA_OPENAI_KEY", "\xff"}},
         "OPENAI_API_KEY or CORVANTA_OPENAI_KEY not set"},
    };
    answer_with(200, answer_reply(R"({"summary":"s","action_items":[],"key_topics":[]})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole map, so no name from the previous row or from the fixture's default
        // remains.
        env = c.env;
        // The mock keeps its requests across rows; a row that fails for want of a key must leave
        // this count unchanged.
        size_t before = mock_.requests().size();
        auto r = summarize();
        // The want field serves two purposes: text starting with Bearer is the header of a
        // successful call, anything else is the whole error.
        if (c.want.rfind("Bearer", 0) == 0) {
            ASSERT_TRUE(r.ok) << r.text;
            ASSERT_EQ(mock_.requests().size(), before + 1);
            EXPECT_NE(mock_.requests().back().head.find("\r\nauthorization: " + c.want + "\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(r.text, c.want);
            EXPECT_EQ(mock_.requests().size(), before);
        }
    }
}

TEST_F(Chat, SummaryAnswerTable) {
    const std::string obj = R"({"summary":"s","action_items":["do x"],"key_topics":["a"]})";
    const std::string bad = "Failed to parse summary JSON: ";
    // The result is written again from the parsed fields, so its order is fixed and unlisted keys
    // vanish. White space around the object is accepted, code fences or a preface are not. An
    // array of three is read by position, and seven topics are kept although the prompt asks for
    // at most five.
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::string want;  // the result, or the error's prefix (then ". Raw content: " + the answer)
    } cases[] = {
        {"framed by white space", "\n\t " + obj + "\r\n", true, obj},
        {"seven topics kept",
         R"({"key_topics":["1","2","3","4","5","6","7"],"summary":"s","action_items":[]})", true,
         R"({"summary":"s","action_items":[],"key_topics":["1","2","3","4","5","6","7"]})"},
        {"extra key dropped", R"({"summary":"s","decisions":["d"],"action_items":["do x"],"key_topics":["a"]})", true,
         obj},
        {"fenced", "```json\n" + obj + "\n```", false, bad},
        {"prefaced", "Here is the summary: " + obj, false, bad},
        {"action_items null", R"({"summary":"s","action_items":null,"key_topics":[]})", false, bad},
        {"key_topics missing", R"({"summary":"s","action_items":[]})", false, bad},
        {"duplicate key", R"({"summary":"s","summary":"t","action_items":[],"key_topics":[]})", false,
         bad + "duplicate field `summary`"},
        {"unlisted key twice", R"({"d":1,"summary":"s","d":[{"e":1,"e":2}],"action_items":["do x"],"key_topics":["a"]})",
         true, obj},
        {"two objects", obj + obj, false, bad},
        {"an array", R"(["s",[],[]])", true, R"({"summary":"s","action_items":[],"key_topics":[]})"},
        {"a string", R"("just text")", false, bad + "expected struct SummarizeResponse"},
        {"short array", R"(["s",[]])", false, bad + "expected struct SummarizeResponse with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(200, answer_reply(c.answer));
        auto r = summarize();
        EXPECT_EQ(r.ok, c.ok) << r.text;
        if (c.ok) {
            EXPECT_EQ(r.text, c.want);
        } else {
            EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
            // The error ends with the model's answer exactly as received, white space included.
            // The size check comes first because the subtraction below would wrap around on a
            // shorter text.
            const std::string tail = ". Raw content: " + c.answer;
            ASSERT_GE(r.text.size(), tail.size());
            EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail);
        }
    }
    // An empty choices list is reported in the summary command's own words, not those of the
    // analysis.
    answer_with(200, R"({"choices":[]})");
    EXPECT_EQ(summarize().text, "No summary from OpenAI");
    // Null content already fails in the reply parser, so the error has that parser's prefix, not
    // the one for summary JSON.
    answer_with(200, R"({"choices":[{"message":{"content":null}}]})");
    EXPECT_EQ(summarize().text.rfind("Failed to parse OpenAI response: ", 0), 0u);
}

TEST_F(Chat, DeepRepliesAndAnswersAreRefusedPastTheBound) {
    // Just the members, without outer braces, for deep_object to place in a nested object.
    const std::string msg = R"("choices":[{"message":{"content":"first"}}])";
    for (size_t levels : testing::kDepthRows) {
        SCOPED_TRACE(levels);
        // The boundary is inclusive: 128 levels are read, 129 would be refused.
        const bool readable = levels <= 128;
        answer_with(200, testing::deep_object(msg, levels));
        auto r = analyze();
        EXPECT_EQ(r.ok, readable) << r.text.substr(0, 200);
        // The column does not depend on how deep the reply goes, since parsing stops at the limit.
        // With the 43 characters of msg it is 43 + 6 + 128 = 177.
        if (!readable) {
            EXPECT_EQ(r.text, "Failed to parse OpenAI response: recursion limit exceeded at line 1 column " +
                                  std::to_string(msg.size() + 6 + 128));
        }

        // Now the depth is inside the answer string. The reply around it stays shallow and parses,
        // so this exercises the second parser, the one for the summary, whose errors have another
        // prefix.
        const std::string answer =
            testing::deep_object(R"("summary":"s","action_items":[],"key_topics":[])", levels);
        answer_with(200, answer_reply(answer));
        r = summarize();
        EXPECT_EQ(r.ok, readable) << r.text.substr(0, 200);
        if (!readable) {
            // The deep text is long, so failure messages show its first 200 characters.
            EXPECT_EQ(r.text.rfind("Failed to parse summary JSON: recursion limit exceeded at line 1 column ", 0), 0u)
                << r.text.substr(0, 200);
        }
    }
}

// ---- capture ----

fw::CommandTable screenshot_table(std::shared_ptr<screen::Screen> s) {
    fw::CommandTable t;
    // Only the screen is named; the remaining services keep their default values.
    commands::declare_screenshot_with(t, {.screen = std::move(s)});
    return t;
}

// The PNG bytes of a ScreenshotResult's JSON text, checked against its other fields.
void expect_result(const std::string& json, uint32_t w, uint32_t h, uint32_t colour) {
    auto j = fw::Json::parse(json);
    // Sorted so that this checks which fields exist, whatever order the iteration gives; the order
    // in the text is checked separately below.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"data", "format", "height", "timestamp", "width"}));
    EXPECT_EQ(json.rfind(R"({"data":[137,80,78,71,13,10,26,10,)", 0), 0u) << "data first, as bytes";
    // Searching for the joined text proves that width, height and timestamp follow the byte array
    // in that order, with no spaces.
    EXPECT_NE(json.find(R"(],"width":)" + std::to_string(w) + R"(,"height":)" + std::to_string(h) + R"(,"timestamp":)"),
              std::string::npos);
    EXPECT_EQ(j["format"], "png");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LE(now.count() - j["timestamp"].get<int64_t>(), 1) << "seconds, not milliseconds";
    // The other half of the range. A value in milliseconds would lie far above now and make the
    // difference above negative, which passes there, so it is refused here.
    EXPECT_GE(now.count(), j["timestamp"].get<int64_t>());
    auto png = testing::read_png(j["data"].get<std::vector<uint8_t>>());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, w);
    EXPECT_EQ(png->height, h);
    EXPECT_EQ(png->pixel(0, 0), colour);
}

TEST(CaptureCommands, FirstListedDisplayWithItsLines) {
    // The test keeps its own pointer to the screen the app uses, so it can read the colour and
    // what was captured last.
    auto s = two_displays();
    TestApp app(screenshot_table(s));
    {
        Console con;
        auto r = app.call("capture_screenshot");
        EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 64x48\n");
        ASSERT_TRUE(r.ok) << r.text;
        expect_result(r.text, 64, 48, s->colour);
    }
    // None of these ids changes the outcome: the window command prints its own line, then does
    // what the plain capture does, with the same lines and picture.
    for (const char* id : {"", "abc", "0x1e00007"}) {
        SCOPED_TRACE(id);
        Console con;
        auto r = app.call("capture_window", fw::dump(fw::Json{{"windowId", id}}));
        EXPECT_EQ(con.take(), std::string("[Screenshot] Window capture requested for: ") + id +
                                  "\n[Screenshot] Capturing screenshot\n[Screenshot] ✅ Captured: 64x48\n");
        ASSERT_TRUE(r.ok) << r.text;
        expect_result(r.text, 64, 48, s->colour);
    }
    // The first entry in the list is named "right", so the choice goes by list order, not by name.
    EXPECT_EQ(s->last_captured.name, "right");
}

// Written out as text (where the bytes cannot cross as bytes), the answer is the record's encoding.
TEST(CaptureCommands, AnswerTextIsTheRecordsEncoding) {
    // The bytes cover one, two and three digits on both sides of each change, 9 and 10, 99 and
    // 100, and the ends 0 and 255. The second record has no bytes, for the empty array.
    for (const auto& r : {commands::ScreenshotResult{{137, 80, 0, 9, 10, 99, 100, 255}, 2560, 1600, 1700000000, "png"},
                          commands::ScreenshotResult{{}, 0, 0, 0, "png"}})
        EXPECT_EQ(fw::with_byte_arrays(commands::to_json(r)), fw::dump(fw::encode(r)));
}

TEST(CaptureCommands, FailuresAndTheLinesBeforeThem) {
    // Printed before the displays are listed, so it precedes each of the failures below.
    const std::string first = "[Screenshot] Capturing screenshot\n";
    // The first three rows fail before a picture exists. In the last one the capture of a 0x0
    // display succeeds and prints its line, and the failure comes later, in the PNG encoder.
    struct Case {
        const char* name;
        std::function<void(screen::FakeScreen&)> arrange;
        std::string want, lines;
    } cases[] = {
        {"list fails", [](auto& s) { s.list_error = "no RandR"; }, "Failed to get screens: no RandR", first},
        {"no display", [](auto& s) { s.list.clear(); }, "No screens available", first},
        {"capture fails", [](auto& s) { s.capture_error = "BadMatch"; }, "Failed to capture screenshot: BadMatch", first},
        {"empty picture", [](auto& s) { s.list = {{0, 0, 0, 0, "x"}}; }, "Failed to encode PNG: ",
         first + "[Screenshot] ✅ Captured: 0x0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each row, so one row's changes do not leak into the next.
        auto s = two_displays();
        c.arrange(*s);
        TestApp app(screenshot_table(s));
        Console con;
        auto r = app.call("capture_screenshot");
        EXPECT_EQ(con.take(), c.lines);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
    }
}

TEST(CaptureCommands, MissingWindowIdIsRefusedBeforeAnyLine) {
    TestApp app(screenshot_table(two_displays()));
    // An absent id and a number in place of a string both fail while the arguments are read,
    // before the command body can print.
    for (const char* args : {"{}", R"({"windowId":7})"}) {
        Console con;
        auto r = app.call("capture_window", args);
        EXPECT_EQ(con.take(), "");
        EXPECT_FALSE(r.ok);
    }
}

// Without a desktop the real screen lists nothing: the commands' own texts.
TEST(CaptureCommands, NoDisplayAtAll) {
    ::unsetenv("DISPLAY");
    // Made after DISPLAY is removed, and shared by both sets of commands so that they meet the
    // same missing desktop.
    auto x = screen::x11_screen();
    fw::CommandTable t;
    commands::declare_screenshot_with(t, {.screen = x});
    commands::declare_meeting_with(t, {x});
    TestApp app(std::move(t));
    Console con;
    auto shot = app.call("capture_screenshot");
    auto meeting = app.call("meeting_capture_screenshot");
    // The meeting command adds no line of its own when it fails, so only the plain capture's first
    // line is here.
    EXPECT_EQ(con.take(), "[Screenshot] Capturing screenshot\n");
    // Having no desktop gives an empty list, not a listing error; each command words that case in
    // its own way.
    EXPECT_EQ(shot.text, "No screens available");
    EXPECT_EQ(meeting.text, "No screen sources available");
}


}  // namespace
}  // namespace corvanta
