// The bridge's contract: argument kinds, state lookup, replies, poisoning, the bridge's refusals
// and argument text, and which pages get the microphone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "framework/guarded.h"
#include "support/small_stack.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::on_small_stack;

namespace kinds {
// A JSON object may leave out `note`, which then reads as null, but the array form must give all
// three places: ["a","b"] is refused with "3 elements, got 2", while ["a","b",null] passes.
struct Creds {
    std::string email, password;
    std::optional<std::string> note;
};
// The order of the names is part of the contract. It sets which array place fills which field and
// the key order of the encoded reply, so swapping two names here breaks the `take_rec` rows below.
CORVANTA_RECORD(Creds, email, password, note)
struct Counter {
    // Starts at zero, so the first `take_state` on a newly managed counter replies 1.
    int n = 0;
};
// Stands for a result that cannot be written as JSON: the handler returning it succeeds, and the
// failure comes only when the reply is encoded.
struct Unwritable {};
}  // namespace kinds

// C++ requires this specialization to be declared before anything uses the codec for this type, so
// it stays above the tests that return it. It has no decoding half because the type is only
// returned, never taken as an argument.
template <>
struct fw::Codec<kinds::Unwritable> {
    static fw::OJson encode(const kinds::Unwritable&) { throw fw::EncodeError("no text for this value"); }
};

// Builds a new table on each call, so a test can add commands of its own before moving it into its
// app.
static fw::CommandTable kinds_table() {
    using namespace kinds;
    fw::CommandTable t;
    t.add("take_bool", [](bool b) { return b; }, fw::arg<bool>("value"));
    // Replies with the element count, so [0,255,7] gives 3.
    t.add("take_u8s", [](std::vector<uint8_t> v) { return v.size(); }, fw::arg<std::vector<uint8_t>>("data"));
    t.add("take_i64", [](int64_t v) { return v; }, fw::arg<int64_t>("fromTs"));
    t.add("take_u32", [](uint32_t v) { return v; }, fw::arg<uint32_t>("ms"));
    // The marker text makes an empty optional visible in the reply. A missing key, a null and
    // arguments that are no object at all end up here, while a value of the wrong type is still an
    // error.
    t.add("take_opt", [](std::optional<std::string> s) { return s ? *s : std::string("<none>"); },
          fw::arg<std::optional<std::string>>("language"));
    t.add("take_rec", [](Creds c) { return c; }, fw::arg<Creds>("credentials"));
    t.add("take_text", [](std::string s) { return s; }, fw::arg<std::string>("code"));
    t.add("take_none", [] {});
    // `fw::Json` sorts its keys, so {"b":1,"a":[true]} comes back with `a` first. The ordered
    // types are added in the depth and order test.
    t.add("take_free", [](fw::Json j) { return j; }, fw::arg<fw::Json>("insights"));
    // Locking can fail, and the lock's error is handed on as the command's own error. The
    // poisoning test depends on that path.
    t.add("take_state", [](fw::Guarded<Counter>& g) -> fw::Result<int> {
        auto l = g.lock();
        if (!l) return fw::Error(l.error());
        return ++(*l)->n;
    }, fw::state<fw::Guarded<Counter>>("state"));
    // The lock `l` looks unused, but it must still be held when the exception leaves the handler:
    // that is what poisons the counter for later callers.
    t.add("boom_state", [](fw::Guarded<Counter>& g) -> int {
        auto l = g.lock();
        throw std::runtime_error("inside");
    }, fw::state<fw::Guarded<Counter>>("state"));
    // No test here manages an int, so the state lookup fails before the handler runs, and the
    // error carries the name given to `fw::state`.
    t.add("not_managed", [](int& x) { return x; }, fw::state<int>("missingState"));
    t.add("fails", []() -> fw::Result<void> { return fw::Error("use frontend authService"); });
    // NaN has no JSON form and becomes null inside an otherwise good reply. 0.1f must come back as
    // 0.1, not as the longer digits it has when widened to double.
    t.add("nan_out", [] { return std::vector<float>{0.1f, 1.0f, std::nanf("")}; });
    return t;
}

// The arguments are raw text rather than a JSON value, so rows can hold a bare 7 or an array, and
// can tell 1 from 1.0.
struct KindCase {
    const char* command;
    const char* args;
    bool ok;
    const char* want;  // exact reply (JSON) when ok; a substring of the error otherwise
};

TEST(ArgumentKinds, DecodingTable) {
    TestApp t(kinds_table());
    // The state is found by its type: the name given here differs from the one in `fw::state`.
    // Without this line the `take_state` row would fail as `not_managed` does.
    t.app().manage(std::make_shared<fw::Guarded<kinds::Counter>>(), "Counter");
    // All rows run in order on one app and share its counter, so a second `take_state` row would
    // reply 2. Integer rows probe the edges: 4294967295 fits a uint32_t and 4294967296 does not,
    // and 9223372036854775808 is one past the int64_t maximum. 1.0 and 1e3 are refused for an
    // integer although their values are whole. Arguments that are not an object count as an object
    // without the key.
    const KindCase cases[] = {
        {"take_bool", R"({"value":true})", true, "true"},
        {"take_bool", R"({"value":"true"})", false,
         "invalid args `value` for command `take_bool`: expected a boolean, got a string"},
        {"take_bool", R"({"value":1})", false, "expected a boolean"},
        {"take_bool", R"({})", false, "command take_bool missing required key value"},
        {"take_bool", R"([true])", false, "command take_bool missing required key value"},
        {"take_bool", R"("x")", false, "command take_bool missing required key value"},
        {"take_u8s", R"({"data":[0,255,7]})", true, "3"},
        {"take_u8s", R"({"data":[]})", true, "0"},
        {"take_u8s", R"({"data":[256]})", false, "element 0"},
        {"take_u8s", R"({"data":[-1]})", false, "invalid args `data` for command `take_u8s`: "},
        {"take_u8s", R"({"data":[1.5]})", false, "invalid args `data` for command `take_u8s`: "},
        {"take_i64", R"({"fromTs":-9223372036854775808})", true, "-9223372036854775808"},
        {"take_i64", R"({"fromTs":1.5})", false, "invalid args `fromTs` for command `take_i64`: "},
        {"take_i64", R"({"fromTs":1.0})", false, "invalid args `fromTs` for command `take_i64`: "},
        {"take_i64", R"({"fromTs":1e3})", false, "invalid args `fromTs` for command `take_i64`: "},
        {"take_i64", R"({"fromTs":9223372036854775808})", false, "invalid args `fromTs` for command `take_i64`: "},
        {"take_u32", R"({"ms":-1})", false, "invalid args `ms` for command `take_u32`: "},
        {"take_u32", R"({"ms":4294967295})", true, "4294967295"},
        {"take_u32", R"({"ms":4294967296})", false, "invalid args `ms` for command `take_u32`: "},
        {"take_opt", R"({"language":null})", true, R"("<none>")"},
        {"take_opt", R"({})", true, R"("<none>")"},
        {"take_opt", R"(7)", true, R"("<none>")"},
        {"take_opt", R"({"language":"de"})", true, R"("de")"},
        {"take_opt", R"({"language":5})", false, "invalid args `language` for command `take_opt`: "},
        {"take_rec", R"({"credentials":{"email":"a","password":"b","extra":1}})", true,
         R"({"email":"a","password":"b","note":null})"},
        {"take_rec", R"({"credentials":["a","b",null]})", true, R"({"email":"a","password":"b","note":null})"},
        {"take_rec", R"({"credentials":["a","b"]})", false, "expected struct Creds with 3 elements, got 2"},
        {"take_rec", R"({"credentials":["a","b","c",null]})", false, "struct Creds with 3 elements, got 4"},
        {"take_rec", R"({"credentials":"a"})", false, "expected struct Creds, got a string"},
        {"take_rec", R"({"credentials":{"email":"a"}})", false, "missing field `password`"},
        {"take_rec", R"({"credentials":{"email":"a","password":null}})", false,
         "field `password`: expected a string, got null"},
        {"take_text", R"({"code":5})", false, "expected a string"},
        {"take_text", R"({"code":"h\u00e9"})", true, R"("hé")"},
        {"take_none", R"({"anything":[1,2]})", true, "null"},
        {"take_free", R"({"insights":{"b":1,"a":[true]}})", true, R"({"a":[true],"b":1})"},
        {"take_state", R"({})", true, "1"},
        {"not_managed", R"({})", false, "state `missingState` is not managed"},
        {"fails", R"({})", false, "use frontend authService"},
        {"nan_out", R"({})", true, "[0.1,1.0,null]"},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        // Set after the call so that the trace can include the reply.
        SCOPED_TRACE(std::string(c.command) + " " + c.args + " -> " + r.text);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) EXPECT_EQ(r.text, c.want);
        else EXPECT_NE(r.text.find(c.want), std::string::npos);
    }
}

// Parameters are checked from left to right and the first failure ends the call. With only `code`
// given the error names `state`; with neither given it names `code` alone.
TEST(ArgumentKinds, ErrorNamesCommandAndFirstFailingParameter) {
    fw::CommandTable tb;
    tb.add("emit_oauth_callback", [](std::string, std::string) {}, fw::arg<std::string>("code"),
           fw::arg<std::string>("state"));
    TestApp t(std::move(tb));
    auto r = t.call("emit_oauth_callback", R"({"code":"a"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "command emit_oauth_callback missing required key state");
    r = t.call("emit_oauth_callback", R"({})");
    EXPECT_EQ(r.text, "command emit_oauth_callback missing required key code");
}

// The text shows where a call failed. An encoding failure starts with "JSON error: ", whether the
// value was returned bare or inside a `Result`; an error the handler returns passes unchanged; any
// other exception is wrapped with the command's name.
TEST(Replies, AnUnwritableResultIsAJsonErrorAndOtherFailuresStayApart) {
    fw::CommandTable tb;
    tb.add("plain_value", [] { return kinds::Unwritable{}; });
    tb.add("in_result", []() -> fw::Result<kinds::Unwritable> { return kinds::Unwritable{}; });
    tb.add("err_result", []() -> fw::Result<kinds::Unwritable> { return fw::Error("own text"); });
    tb.add("body_throws", []() -> int { throw std::runtime_error("inside"); });
    TestApp t(std::move(tb));
    const std::pair<const char*, const char*> cases[] = {
        {"plain_value", "JSON error: no text for this value"},
        {"in_result", "JSON error: no text for this value"},
        {"err_result", "own text"},
        {"body_throws", "command `body_throws` failed: inside"},
    };
    for (auto [cmd, want] : cases) {
        auto r = t.call(cmd);
        EXPECT_FALSE(r.ok) << cmd;
        EXPECT_EQ(r.text, want) << cmd;
    }
}

// Both commands use the one managed counter. The first throws while holding its lock, so the
// second gets an error from `lock()` and never reaches the increment.
TEST(Poisoning, FailedHolderPoisonsLaterLocks) {
    TestApp t(kinds_table());
    t.app().manage(std::make_shared<fw::Guarded<kinds::Counter>>(), "Counter");
    auto r = t.call("boom_state");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("inside"), std::string::npos);
    r = t.call("take_state");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "poisoned lock: another task failed inside");
}

// A wrong key and a foreign page get the same refusal, and only a call that passes both checks
// learns whether a name exists.
TEST(Bridge, RefusesWrongKeyRemotePagesAndUnknownNames) {
    TestApp t(kinds_table());
    struct Case { std::string url, key, command, want; };
    const std::string good = t.app().invoke_key();
    // A key wrong in its last character alone, so a comparison that stops early would be caught.
    // Choosing between '0' and '1' ensures that the character really changes.
    std::string near = good;
    near.back() = near.back() == '0' ? '1' : '0';
    const Case cases[] = {
        {"app://localhost/", "nope", "take_none", "Command take_none not allowed by ACL"},
        {"app://localhost/", "", "take_none", "Command take_none not allowed by ACL"},
        {"app://localhost/", near, "take_none", "Command take_none not allowed by ACL"},
        {"https://example.com/", good, "take_none", "Command take_none not allowed by ACL"},
        {"app://localhost.evil/", good, "take_none", "Command take_none not allowed by ACL"},
        {"app://localhost/", good, "no_such_cmd", "Command no_such_cmd not found"},
        {"app://localhost/", good, "plugin:nope|x", "plugin nope not found"},
        {"app://localhost/", good, "plugin:event|nope", "Command nope not found"},
    };
    for (const auto& c : cases) {
        std::string got;
        bool ok = true;
        // Sent as a whole message so that each row can choose its page and key. `ok` starts as
        // true, so a reply that never comes fails the check as well.
        t.app().handle_message({"main", c.url, c.key, c.command, "{}", [&](bool o, std::string s) { ok = o; got = s; }, {}, {}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(got, c.want);
    }
    // The same app must still serve a proper call after the refusals.
    auto r = t.call("take_bool", R"({"value":true})");
    EXPECT_TRUE(r.ok) << r.text;
}

// Counts only the brackets it adds: nested(2) is [[1]], and an `inner` of {} adds one more level.
static std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(Bridge, ArgumentTextDepthOrderAndShape) {
    fw::CommandTable tb = kinds_table();
    tb.add("take_ordered", [](fw::OJson j) { return j; }, fw::arg<fw::OJson>("insights"));
    tb.add("take_whole", [](fw::FreeJson j) { return j; }, fw::arg<fw::FreeJson>("insights"));
    TestApp t(std::move(tb));
    struct Case { std::string command, args; bool ok; std::string want; };
    const std::string deep = "invalid args: nesting deeper than 128 levels";
    // With the outer object counted, nested(127) reaches 128 levels and passes. nested(128)
    // reaches 129, and so does nested(127) around {}, so both are refused. Event payloads meet the
    // same limit.
    const Case cases[] = {
        // The outer object is the first level.
        {"take_free", R"({"insights":)" + nested(127) + "}", true, nested(127)},
        {"take_free", R"({"insights":)" + nested(128) + "}", false, deep},
        {"take_free", R"({"insights":)" + nested(127, "{}") + "}", false, deep},
        {"plugin:event|emit", R"({"event":"e","payload":)" + nested(128) + "}", false, deep},
        {"plugin:event|emit_to", R"({"target":"main","event":"e","payload":)" + nested(128) + "}", false, deep},
        // Free JSON keeps the page's key order; a repeated key keeps its place and its last value.
        {"take_ordered", R"({"insights":[{"z":1,"a":{"y":2,"b":3}}]})", true, R"([{"z":1,"a":{"y":2,"b":3}}])"},
        {"take_whole", R"({"insights":{"z":1,"a":2,"z":3}})", true, R"({"z":3,"a":2})"},
        {"take_free", R"({"insights":{"z":1,"a":2}})", true, R"({"a":2,"z":1})"},
        {"take_bool", R"({"value":true,"value":false})", true, "false"},
        {"take_bool", R"({"value":tru})", false, "invalid JSON arguments for command take_bool"},
        {"take_bool", R"({"value":true} x)", false, "invalid JSON arguments for command take_bool"},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        SCOPED_TRACE(c.command + " " + c.args.substr(0, 80));
        EXPECT_EQ(r.ok, c.ok) << r.text;
        EXPECT_EQ(r.text, c.want);
    }
    // A page that sends anything but text is refused, after the sender checks.
    std::string got;
    // The page and the key are good and the command takes no arguments, so only the absent text
    // can cause this refusal.
    t.app().handle_message({"main", "app://localhost/", t.app().invoke_key(), "take_none", std::nullopt,
                            [&](bool, std::string s) { got = s; }, {}, {}});
    EXPECT_EQ(got, "invalid args: expected the arguments as JSON text");
}

TEST(Bridge, HugeNestingIsRefusedWithoutRecursion) {
    // The brackets are never closed, so the text is also incomplete. Expecting the depth error
    // means that reading must stop at the limit, not at the end of the text.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += open;
        std::string error;
        // 256 KiB over 100000 levels leaves under 3 bytes a level, so a reader that recursed once
        // per level would overrun this stack.
        ASSERT_TRUE(on_small_stack(256 * 1024, [&] {
            auto r = fw::read_args(text);
            error = r ? "accepted" : r.error();
        }));
        EXPECT_EQ(error, fw::kTooDeep) << open;
    }
}

// Label, page and kind must all fit; each refused row spoils just one of them. The label is
// case-sensitive, and the path and fragment of an app page do not matter.
TEST(MediaRequests, OnlyTheMainWindowsOwnPagesGetTheMicrophone) {
    using fw::MediaRequest;
    struct Row { const char* label; const char* url; MediaRequest kind; bool granted; };
    const Row rows[] = {
        {"main", "app://localhost/", MediaRequest::Microphone, true},
        {"main", "app://localhost/index.html#/meeting", MediaRequest::Microphone, true},
        {"main", "app://localhost/", MediaRequest::Camera, false},
        {"main", "app://localhost/", MediaRequest::Display, false},
        {"main", "app://localhost/", MediaRequest::Other, false},
        {"main", "http://127.0.0.1:9/", MediaRequest::Microphone, false},
        {"main", "app://localhost.evil/", MediaRequest::Microphone, false},
        {"main", "", MediaRequest::Microphone, false},
        {"meeting-overlay", "app://localhost/meeting-overlay.html", MediaRequest::Microphone, false},
        {"Main", "app://localhost/", MediaRequest::Microphone, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fw::grant_media_request(r.label, r.url, r.kind), r.granted)
            << r.label << " " << r.url << " " << static_cast<int>(r.kind);
}
