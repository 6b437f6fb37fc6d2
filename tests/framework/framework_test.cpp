// The bridge's contract: argument kinds, state lookup, replies, poisoning, events, store, log.
#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <sstream>
#include <fstream>

#include "framework/guarded.h"
#include "framework/log.h"
#include "framework/store.h"
#include "support/eventually.h"
#include "support/nested_json.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::on_small_stack;

namespace kinds {
// The declared order matters because a page may send a record as an array: `["a","b",null]` fills
// email, password and note by position. The array form needs all three elements, while the object
// form may leave out `note`, which then comes back as null, and may carry unknown keys.
struct Creds {
    std::string email, password;
    std::optional<std::string> note;
};
CORVANTA_RECORD(Creds, email, password, note)
struct Counter {
    // Starts at zero so that the first `take_state` on a fresh app replies 1.
    int n = 0;
};
// Has no fields because its sole use is as a result that cannot be encoded; the codec below gives
// it an `encode` that throws and no way to decode it.
struct Unwritable {};
}  // namespace kinds

template <>
struct fw::Codec<kinds::Unwritable> {
    // EncodeError is what sets this apart from a failing body: its text comes back behind `JSON
    // error: `, whereas a std::runtime_error from a handler comes back as a failure of the named
    // command.
    static fw::OJson encode(const kinds::Unwritable&) { throw fw::EncodeError("no text for this value"); }
};

// Builds a new table on each call, since TestApp takes its table over and several tests need one.
// The string given to fw::arg is the key looked up in the JSON, so it need not match the lambda's
// parameter name.
static fw::CommandTable kinds_table() {
    using namespace kinds;
    fw::CommandTable t;
    t.add("take_bool", [](bool b) { return b; }, fw::arg<bool>("value"));
    // Replies with the element count, which is enough to show that the array was accepted:
    // `[0,255,7]` gives 3.
    t.add("take_u8s", [](std::vector<uint8_t> v) { return v.size(); }, fw::arg<std::vector<uint8_t>>("data"));
    t.add("take_i64", [](int64_t v) { return v; }, fw::arg<int64_t>("fromTs"));
    t.add("take_u32", [](uint32_t v) { return v; }, fw::arg<uint32_t>("ms"));
    // An absent value is turned into a visible marker, so a reply can tell it from a string the
    // page sent.
    t.add("take_opt", [](std::optional<std::string> s) { return s ? *s : std::string("<none>"); },
          fw::arg<std::optional<std::string>>("language"));
    t.add("take_rec", [](Creds c) { return c; }, fw::arg<Creds>("credentials"));
    t.add("take_text", [](std::string s) { return s; }, fw::arg<std::string>("code"));
    // A handler without parameters ignores whatever arguments arrive, and one without a result
    // replies null.
    t.add("take_none", [] {});
    t.add("take_free", [](fw::Json j) { return j; }, fw::arg<fw::Json>("insights"));
    // Locking can fail, and the lock's own error is then passed on as the reply; the Poisoning
    // test depends on this path. The handler takes a reference, so counts persist in the managed
    // object between calls.
    t.add("take_state", [](fw::Guarded<Counter>& g) -> fw::Result<int> {
        auto l = g.lock();
        if (!l) return fw::Error(l.error());
        return ++(*l)->n;
    }, fw::state<fw::Guarded<Counter>>("state"));
    t.add("boom_state", [](fw::Guarded<Counter>& g) -> int {
        // The guard looks unused but must stay: the exception has to unwind past a held lock, or
        // there would be nothing to poison.
        auto l = g.lock();
        throw std::runtime_error("inside");
    }, fw::state<fw::Guarded<Counter>>("state"));
    // No test manages an int, so the call fails while its state is being looked up and the body
    // never runs. The error uses the name given here, `missingState`.
    t.add("not_managed", [](int& x) { return x; }, fw::state<int>("missingState"));
    t.add("fails", []() -> fw::Result<void> { return fw::Error("use frontend authService"); });
    // Covers three float rules in one reply: 0.1f is written as 0.1 and not as its longer double
    // value, 1.0f keeps its decimal point, and NaN, which JSON cannot express, becomes null.
    t.add("nan_out", [] { return std::vector<float>{0.1f, 1.0f, std::nanf("")}; });
    return t;
}

// The `ok` flag also picks the comparison: successes must match in full, while failures may give
// just the telling part of the message.
struct KindCase {
    const char* command;
    const char* args;
    bool ok;
    const char* want;  // exact reply (JSON) when ok; a substring of the error otherwise
};

TEST(ArgumentKinds, DecodingTable) {
    TestApp t(kinds_table());
    // One app serves the whole table, so state carries over between rows. `take_state` appears
    // once and expects 1; a second row for it would have to expect 2.
    t.app().manage(std::make_shared<fw::Guarded<kinds::Counter>>(), "Counter");
    // Numbers are tried at the edges of their types: 4294967295 is the largest uint32_t and one
    // more is refused, as is 9223372036854775808, one above the int64_t maximum. Integers must
    // also be written as integers, so 1.0 and 1e3 fail despite being whole. An optional is empty
    // for null, for a missing key and for arguments that are no object at all, but a value of the
    // wrong type is still an error.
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
        // Set after the call because the trace includes the reply text.
        SCOPED_TRACE(std::string(c.command) + " " + c.args + " -> " + r.text);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) EXPECT_EQ(r.text, c.want);
        else EXPECT_NE(r.text.find(c.want), std::string::npos);
    }
}

// Parameters are decoded in the order they were registered and decoding stops at the first
// failure. With `code` present the error names `state`; with both missing it names `code`.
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

// An encoding failure reads the same whether the value was returned bare or inside a Result. An
// error the handler returns itself is passed on with nothing added, and a thrown exception gets
// the command's name in front.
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

// Both calls must go to the same app: `boom_state` throws while holding the counter's lock, and
// `take_state` then finds that lock refused and returns the lock's error instead of counting.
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

TEST(Events, ReachListeningViewsAndAppListeners) {
    TestApp t(fw::CommandTable{});
    std::string got;
    // An app listener gets the payload as JSON text, which is why the single link arrives below as
    // a one-element array.
    t.app().listen("deep-link://new-url", [&](const std::string& p) { got = p; });
    auto r = t.call("plugin:event|listen", R"({"event":"vad:ready","handler":7})");
    ASSERT_TRUE(r.ok) << r.text;
    // The reply to listen is the handler number the page sent; the same number serves as `eventId`
    // when unlistening.
    EXPECT_EQ(r.text, "7");
    // The keys go in as b, a and come out as a, b, because fw::Json sorts them. Emitting an event
    // that nobody listens to still succeeds and leaves no trace in the platform's list.
    ASSERT_TRUE(t.app().emit("vad:ready", fw::Json{{"b", 1}, {"a", 2}}).ok());
    ASSERT_TRUE(t.app().emit("not-listened", fw::Json(nullptr)).ok());
    t.app().deliver_deep_links({"corvanta://oauth/callback?code=1&state=2"});
    EXPECT_EQ(got, R"(["corvanta://oauth/callback?code=1&state=2"])");
    // The event list is guarded by the platform's mutex. The guard is declared after `t`, so it is
    // released before the app is torn down.
    std::lock_guard<std::mutex> l(t.platform().m);
    ASSERT_EQ(t.platform().events.size(), 1u);
    EXPECT_EQ(t.platform().events[0].second, R"(["vad:ready",{"a":2,"b":1}])");
}

// Two views register for the same event and each is then ruled out in a different way: one
// unlistens, while the other keeps its registration but has moved to a page outside the app. One
// emit therefore has to reach neither.
TEST(Events, NoneReachAViewThatUnlistenedOrLeftTheApp) {
    corvanta::testing::TestAppOptions two;
    two.windows.push_back(fw::WindowDecl{});
    two.windows.back().label = "other";
    TestApp t(fw::CommandTable{}, std::move(two));
    for (const char* w : {"main", "other"})
        ASSERT_TRUE(t.call("plugin:event|listen", R"({"event":"tick","handler":1})", w).ok);
    ASSERT_TRUE(t.call("plugin:event|unlisten", R"({"event":"tick","eventId":1})", "main").ok);
    // Changes just the address the window reports; the listener registered earlier stays in place,
    // so it is the page check at delivery that is tested.
    t.window("other")->page_url = "https://example.com/";
    ASSERT_TRUE(t.app().emit("tick", fw::Json(1)).ok());
    std::lock_guard<std::mutex> l(t.platform().m);
    EXPECT_TRUE(t.platform().events.empty());
}

TEST(Bridge, RefusesWrongKeyRemotePagesAndUnknownNames) {
    TestApp t(kinds_table());
    struct Case { std::string url, key, command, want; };
    const std::string good = t.app().invoke_key();
    std::string near = good;
    // Flips the last character, so the key has the right length and differs at the very end. A
    // comparison that stopped early or looked at a prefix would accept it. The choice between 0
    // and 1 ensures the character really changes.
    near.back() = near.back() == '0' ? '1' : '0';
    // The host `localhost.evil` begins like the app's own, so matching the URL by a bare prefix
    // would let it in. The last rows pass the sender checks and separate an unknown command, an
    // unknown plugin and an unknown command of a known plugin.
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
        // Goes in below `t.call` so that URL and key can be chosen freely. The reply is read right
        // after the call, so a refusal has to be answered before handle_message returns; `ok`
        // starts as true so that a reply that never came would fail the test.
        t.app().handle_message({"main", c.url, c.key, c.command, "{}", [&](bool o, std::string s) { ok = o; got = s; }, {}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(got, c.want);
    }
    // The refusals must leave the bridge usable for a proper call.
    auto r = t.call("take_bool", R"({"value":true})");
    EXPECT_TRUE(r.ok) << r.text;
}

// Wraps `inner` in the given number of arrays: nested(2) is `[[1]]`. A container passed as `inner`
// adds a level of its own.
static std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(Bridge, ArgumentTextDepthOrderAndShape) {
    fw::CommandTable tb = kinds_table();
    // The same argument is taken as three JSON types: fw::Json sorts its keys, while fw::OJson and
    // fw::FreeJson keep the order in which the page wrote them.
    tb.add("take_ordered", [](fw::OJson j) { return j; }, fw::arg<fw::OJson>("insights"));
    tb.add("take_whole", [](fw::FreeJson j) { return j; }, fw::arg<fw::FreeJson>("insights"));
    TestApp t(std::move(tb));
    struct Case { std::string command, args; bool ok; std::string want; };
    const std::string deep = "invalid args: nesting deeper than 128 levels";
    // The bound is 128 levels including the outer object: 1 + 127 passes and 1 + 128 does not. 1 +
    // 127 arrays around an empty object also makes 129, so an empty container counts. The plugin
    // commands are held to the same bound as the table's.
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
    // No argument text at all is a different case from `{}`. The key and URL are valid here, so
    // the sender checks pass and the message about the arguments is what comes back.
    t.app().handle_message({"main", "app://localhost/", t.app().invoke_key(), "take_none", std::nullopt,
                            [&](bool, std::string s) { got = s; }, {}});
    EXPECT_EQ(got, "invalid args: expected the arguments as JSON text");
}

// The page's payload passes through without being sorted, unlike the fw::Json emitted in the
// Events test. No view listens here, yet `t.events()` has the event, with the bare payload as its
// second part; the platform's own list holds name and payload together.
TEST(Bridge, EmittedPayloadKeepsThePageKeyOrder) {
    TestApp t(fw::CommandTable{});
    ASSERT_TRUE(t.call("plugin:event|emit", R"({"event":"insights-update","payload":[{"z":1,"a":2}]})").ok);
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].second, R"([{"z":1,"a":2}])");
}

TEST(Bridge, HugeNestingIsRefusedWithoutRecursion) {
    // Both kinds of container are opened 100000 times and never closed, so the text is also
    // incomplete; the depth error has to win.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += open;
        std::string error;
        // With 256 KiB of stack for 100000 levels, a recursive reader would have under three bytes
        // per level and would crash long before the end. The depth must therefore be checked
        // without recursing.
        ASSERT_TRUE(on_small_stack(256 * 1024, [&] {
            auto r = fw::read_args(text);
            error = r ? "accepted" : r.error();
        }));
        EXPECT_EQ(error, fw::kTooDeep) << open;
    }
}

// Sixteen calls each hold a worker for as long as the test likes, and `quick_one` still has to be
// answered. The pool must grow past its blocked workers instead of queueing the call behind them.
TEST(Runtime, LongBlockedCommandsDoNotStarveOthers) {
    fw::CommandTable tb;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    tb.add("block_here", [&] {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return release; });
    });
    tb.add("quick_one", [] { return 1; });
    TestApp t(std::move(tb));
    std::vector<std::thread> blocked;
    // `t.call` returns the reply, so a blocked command also blocks its caller; each one needs its
    // own thread.
    for (int i = 0; i < 16; ++i) blocked.emplace_back([&] { t.call("block_here"); });
    auto r = t.call("quick_one", "{}", "main", 20);
    EXPECT_TRUE(r.ok) << r.text;
    {
        std::lock_guard<std::mutex> l(m);
        // Set under the mutex, so a waiter cannot check the flag and then miss the notification.
        // Joining comes after it, since the calls cannot return before the release.
        release = true;
    }
    cv.notify_all();
    for (auto& th : blocked) th.join();
}

// A trim falls due once a task ends; while another one still runs, the idle workers wait for it
// instead of waking again at once (a spin at full CPU for as long as the long task lasts).
TEST(Runtime, IdleWorkersSleepWhileALongTaskRuns) {
    // The first number is the core of the pool, the second how many workers it may add on top.
    fw::Runtime rt(2, 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    rt.spawn([] {});
    rt.spawn([released] { released.wait(); });
    auto cpu = [] {
        timespec t{};
        // Counts the CPU time of the whole process, so sleeping threads add nothing. Over the 2.5
        // seconds below, one spinning worker would use about 2.5 seconds, five times the limit of
        // 0.5.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double used = cpu() - before;
    // Has to precede the drain, which would otherwise wait in vain for the long task.
    release.set_value();
    EXPECT_TRUE(rt.drain(std::chrono::seconds(5)));
    EXPECT_LT(used, 0.5);
}

namespace {
// Times a thread was scheduled in (each wake-up counts one), from the scheduler's own count.
long long runs_of(pid_t tid) {
    // The kernel gives three numbers per thread: time on the CPU, time spent waiting to run, and
    // the number of times it was scheduled in. Just the third is needed, and it stays -1 if the
    // file cannot be opened.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = 0, waited = 0, runs = -1;
    in >> ns >> waited >> runs;
    return runs;
}
}  // namespace

// Workers the pool grew by retire once idle, back to the core; the core then sleeps until there
// is work (an idle program's workers wake for nothing otherwise).
TEST(Runtime, WorkersAboveTheCoreRetireAndTheCoreSleepsUntilWork) {
    using namespace std::chrono_literals;
    fw::Runtime rt(1, 2, 200ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Three tasks that block together force the pool to its full size, 1 core worker plus 2 added
    // ones.
    for (int i = 0; i < 3; ++i) rt.spawn([released] { released.wait(); });
    ASSERT_TRUE(corvanta::testing::eventually([&] { return rt.threads() == 3; }));
    release.set_value();
    ASSERT_TRUE(rt.drain(5s));
    EXPECT_TRUE(corvanta::testing::eventually([&] { return rt.threads() == 1; }));
    std::promise<pid_t> core;
    // The pool is back to one worker here, so the task runs on the core and can report its thread
    // id. It has to be the kernel's id, because that is how /proc names threads.
    rt.spawn([&core] { core.set_value(static_cast<pid_t>(::gettid())); });
    const pid_t tid = core.get_future().get();
    std::this_thread::sleep_for(2s);  // the task's trim, a second after it, is over
    // Equal counts before and after mean the core did not wake even once in between, so a worker
    // that polled with a timeout would be caught.
    const long long before = runs_of(tid);
    std::this_thread::sleep_for(1s);  // five retire periods
    EXPECT_EQ(runs_of(tid), before);
    EXPECT_EQ(rt.threads(), 1u);
    // Sleeping without a timeout must not mean missing new work: the next spawn still has to wake
    // the core.
    std::promise<void> ran;
    rt.spawn([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

namespace {
// Reads the process's resident anonymous memory, in kB, from the kernel. `RssAnon:` is eight
// characters long, so the number starts after them; std::stol skips the blanks and stops before
// the unit. Returns -1 if there is no such line.
long resident_anon_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// About 22 MB in blocks small enough for glibc's fast bins, as a large answer's nodes are.
std::vector<void*> small_blocks() {
    std::vector<void*> blocks;
    for (int i = 0; i < 200000; ++i) {
        // On 64-bit glibc a request for 100 bytes takes a 112-byte chunk, so 200000 of them come
        // to about 22 MB. Writing to each block is what makes its pages resident; untouched memory
        // would not show in the measurement.
        blocks.push_back(::malloc(100));
        std::memset(blocks.back(), 1, 100);
    }
    return blocks;
}

void free_all(const std::vector<void*>& blocks) {
    for (void* b : blocks) ::free(b);
}

::testing::AssertionResult back_near(long before_kb) {
    long now = 0;
    // Memory goes back some time after the tasks end, so this polls. The 8 MB of slack is well
    // under what a single burst of small_blocks takes, so even one worker's memory left behind
    // would show. `now` keeps the last reading for the failure message.
    if (corvanta::testing::eventually([&] { return (now = resident_anon_kb()) < before_kb + 8 * 1024; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "resident anonymous memory " << before_kb << " kB before, " << now
                                         << " kB after";
}
}  // namespace

// Small blocks freed on several workers at once end up in the tops of their own arenas, which a
// plain malloc_trim leaves resident: a second after the burst they must be back with the system,
// also while a task that runs on (a watch loop) holds another worker.
TEST(Runtime, MemoryFreedOnEveryWorkerGoesBackAfterABurst) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back on purpose";
#endif
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);  // as the program runs
    constexpr int kWorkers = 4;
    for (bool long_task : {false, true}) {
        SCOPED_TRACE(long_task ? "a long task runs on" : "no other task");
        // One worker more than the burst needs: the burst tasks wait for each other, and with the
        // long task holding a worker they could never all arrive in a pool of four. Allowing no
        // extra workers keeps the size fixed.
        fw::Runtime rt(kWorkers + 1, 0);
        std::promise<void> release;
        // The future is taken and moved into the task only in the round that has one; in the other
        // round the release below wakes nobody.
        if (long_task) rt.spawn([done = release.get_future().share()] { done.wait(); });
        // Measured anew in each round, since the first round may leave the process at a different
        // level.
        const long before = resident_anon_kb();
        std::atomic<int> arrived{0}, finished{0};
        for (int w = 0; w < kWorkers; ++w)
            rt.spawn([&] {
                // All of them at once, so each allocates in its own worker's arena.
                ++arrived;
                while (arrived < kWorkers) std::this_thread::yield();
                free_all(small_blocks());
                ++finished;
            });
        // Counts finished burst tasks instead of draining, because a drain would also wait for the
        // long task, which has to be still running when memory is checked.
        ASSERT_TRUE(corvanta::testing::eventually([&] { return finished == kWorkers; }, std::chrono::seconds(30)));
        EXPECT_TRUE(back_near(before));
        release.set_value();
        ASSERT_TRUE(rt.drain(std::chrono::seconds(30)));
    }
}

// What a task made and another thread frees after the burst's trim (answers the GTK thread hands
// over late) goes back once that thread says so.
TEST(Runtime, MemoryFreedAfterTheBurstGoesBackWhenTheRuntimeIsTold) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back on purpose";
#endif
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    fw::Runtime rt(2, 0);
    const long before = resident_anon_kb();
    std::vector<void*> blocks;
    // The worker allocates and the test's thread frees, so the chunks go back to an arena that
    // belongs to another thread. The drain makes sure the vector is complete before this thread
    // reads it.
    rt.spawn([&] { blocks = small_blocks(); });
    ASSERT_TRUE(rt.drain(std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the burst's own trim is over
    // Taken before the blocks are freed but called afterwards, since a trim can return only what
    // is already free. Without the sleep above, the burst's own trim could do the work and hide a
    // missing one here.
    auto trim_later = rt.trim_later();
    free_all(blocks);
    trim_later();
    EXPECT_TRUE(back_near(before));
}

TEST(Runtime, AStormWaitsAtTheCapAndLongWaitsStillLetOthersThrough) {
    fw::Runtime rt(2, 8);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int blocked = 0;
    // Waits for `release` and keeps count of the tasks still inside. The second notification is
    // for the test itself, which waits on the same condition variable at the end for the count to
    // reach zero.
    auto block = [&] {
        std::unique_lock<std::mutex> l(m);
        ++blocked;
        cv.wait(l, [&] { return release; });
        --blocked;
        cv.notify_all();
    };
    // Long waits below the cap: a quick task still finds a worker.
    for (int i = 0; i < 6; ++i) rt.spawn(block);
    std::promise<void> quick;
    rt.spawn([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A storm: all of it answered, in order of arrival, on no more threads than the cap.
    constexpr int kStorm = 10000;
    std::atomic<int> done{0};
    std::atomic<unsigned> peak{0};
    std::vector<int> order;
    std::mutex om;
    for (int i = 0; i < kStorm; ++i) {
        rt.spawn([&, i] {
            unsigned n = rt.threads(), p = peak.load();
            // Raises `peak` to n without a lock. A failed exchange reloads p, so the loop ends
            // once this thread has stored n or another has stored at least as much: with n = 9 and
            // p = 7 it retries until the peak is 9 or more.
            while (n > p && !peak.compare_exchange_weak(p, n)) {}
            { std::lock_guard<std::mutex> l(om); order.push_back(i); }
            // Makes the storm outlast its spawning: 10000 tasks of at least 100 µs on the four
            // workers left by the blocked six take a quarter of a second or more.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++done;
        });
    }
    // The pool is at its cap exactly: six workers are held and four work through the queue.
    EXPECT_EQ(rt.threads(), 10u);
    // Waits at most about a minute, in steps of 10 ms, and stops as soon as the storm is done.
    for (int i = 0; i < 6000 && done < kStorm; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done.load(), kStorm);
    EXPECT_LE(peak.load(), 10u);
    EXPECT_EQ(order.size(), static_cast<size_t>(kStorm));
    // The blocked tasks use this frame: let them finish before it ends.
    std::unique_lock<std::mutex> l(m);
    // `rt` is declared first and so destroyed last, after the mutex and condition variable the
    // blocked tasks still use; the runtime's own end would come too late for them.
    release = true;
    cv.notify_all();
    cv.wait(l, [&] { return blocked == 0; });
}

TEST(Runtime, TasksBeyondTheCapRunInOrderOfArrival) {
    // Declared outside the block so that both outlive the runtime and its worker.
    std::vector<int> order;
    std::promise<void> last;
    {
        fw::Runtime rt(1, 0);
        for (int i = 0; i < 1000; ++i)
            rt.spawn([&, i] {
                order.push_back(i);  // one worker: no lock needed
                if (i == 999) last.set_value();
            });
        // The future also orders memory: what the worker wrote to `order` before setting the
        // promise is visible to this thread afterwards.
        ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(rt.threads(), 1u);
    }
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

// Shared work ends on the caller alone when no worker is free, and each index runs once when
// workers help; a helper that starts after the end touches nothing.
TEST(Runtime, SharedWorkRunsEachIndexOnceAndEndsWithoutFreeWorkers) {
    fw::Runtime rt(1, 0);
    std::promise<void> release;
    auto released = release.get_future().share();
    rt.spawn([released] { released.wait(); });  // the only worker, held
    std::vector<std::atomic<int>> runs(100);
    std::set<std::thread::id> threads;
    std::mutex m;
    // Records how often each index ran and on which threads. The run counts are atomic, but the
    // set of thread ids needs the lock. It is used for both pools, so the results add up.
    auto count = [&](size_t i) {
        ++runs[i];
        std::lock_guard<std::mutex> l(m);
        threads.insert(std::this_thread::get_id());
    };
    // The one worker is held, so share has to return after this thread has done all 100 indexes
    // itself; waiting for a helper to start would hang here.
    rt.share(runs.size(), 4, count);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    release.set_value();
    // Lets any helper still queued from share start and finish now, so that an index it ran by
    // mistake would show in the counts below.
    ASSERT_TRUE(rt.drain(std::chrono::seconds(10)));
    fw::Runtime wide(4, 0);
    wide.share(runs.size(), 4, [&](size_t i) {
        // Without the pause the caller could finish all 100 indexes before a helper woke up, and
        // the check for more than one thread would prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count(i);
    });
    // Two runs per index: one from the held pool and one from the wide pool. A late helper that
    // repeated an index would make it three.
    for (auto& r : runs) EXPECT_EQ(r.load(), 2);
    EXPECT_GT(threads.size(), 1u);
    // A throw on a helper reaches the caller, after the other indexes ran.
    std::atomic<int> ran{0};
    // The count goes up before the throw, so index 7 is included and the total must reach the full
    // 50.
    EXPECT_THROW(wide.share(50, 4, [&](size_t i) {
        ++ran;
        if (i == 7) throw std::runtime_error("index 7");
    }), std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(wide.drain(std::chrono::seconds(10)));
}

// Whatever a task uses of the app is still there while it runs: the app waits for its tasks
// before anything of it goes away, and takes none after that.
TEST(Shutdown, TasksInFlightEndBeforeTheAppAndLaterOnesAreRefused) {
    // These flags, like the table's captures of them, must outlive the app, because the task
    // writes to them while the app is being torn down.
    std::atomic<bool> finished{false};
    std::atomic<bool> entered{false};
    fw::CommandTable tb;
    tb.add("slow_emit", [&](fw::App& app) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)app.emit("late", fw::Json(1));
        finished = true;
    }, fw::app_handle);
    fw::Runtime* runtime = nullptr;
    {
        TestApp t(std::move(tb));
        runtime = &t.app().runtime();
        fw::Invocation inv;
        inv.command = "slow_emit";
        inv.args = fw::OJson::object();
        // Dispatched directly because `t.call` waits for the reply, and the app has to go away
        // while the task is still running. The loop below makes sure the task has really started.
        t.app().dispatch(std::move(inv));
        while (!entered) std::this_thread::yield();
        // The task sleeps for 200 ms, so a drain limited to 20 ms has to give up and report false.
        EXPECT_FALSE(runtime->drain(std::chrono::milliseconds(20)));  // bounded: the task still runs
    }
    // The app was destroyed at the end of the block above; that the flag is set by now shows that
    // its destruction waited for the task.
    EXPECT_TRUE(finished);
}

TEST(Shutdown, StoppedRuntimeTakesNoTaskAndShutdownRunsItsHooksOnce) {
    fw::Runtime rt(2);
    std::atomic<int> ran{0};
    ASSERT_TRUE(rt.spawn([&] { ++ran; }));
    EXPECT_TRUE(rt.drain(std::chrono::seconds(5)));
    rt.stop();
    // A stopped runtime reports the refusal through the return value and drops the task, so the
    // count stays at 1.
    EXPECT_FALSE(rt.spawn([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(rt.threads(), 0u);

    TestApp t(fw::CommandTable{});
    int hooks = 0;
    t.app().on_shutdown([&] { ++hooks; });
    EXPECT_FALSE(t.app().stopping());
    t.app().shutdown(std::chrono::milliseconds(100));
    // A second shutdown must do no harm and must not run the hook again.
    t.app().shutdown(std::chrono::milliseconds(100));
    EXPECT_TRUE(t.app().stopping());
    EXPECT_EQ(hooks, 1);
}

// Gives each test a directory of its own; the store and log tests share it through aliases.
class TempDir : public ::testing::Test {
protected:
    // Reads the file as it is, so missing or extra line breaks count in comparisons. A file that
    // cannot be opened reads as empty.
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Must stay above `dir`: members are initialised in the order of declaration, and `dir` is
    // copied from this one's path.
    corvanta::testing::TempDir tmp;
    std::filesystem::path dir = tmp.path;
};

using StoreTest = TempDir;
TEST_F(StoreTest, MissingOrGarbageFileIsLeftUntouchedUntilAKeyChanges) {
    auto missing = fw::Store::open(dir / "settings.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
    {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the store opens it.
        std::ofstream(dir / "garbage.json") << "{not json";
    }
    auto g = fw::Store::open(dir / "garbage.json");
    EXPECT_EQ(read(dir / "garbage.json"), "{not json");
    // A changed key is written at once, and the file is created then. The expected text fixes the
    // format too: two spaces of indent and no final line break.
    ASSERT_TRUE(missing->set("theme", "dark").ok());
    EXPECT_EQ(read(dir / "settings.json"), "{\n  \"theme\": \"dark\"\n}");
    auto before = std::filesystem::last_write_time(dir / "settings.json");
    // Moves the file's time back an hour, so a rewrite would show even on a filesystem with coarse
    // timestamps. Setting the value the key already has must not write.
    std::filesystem::last_write_time(dir / "settings.json", before - std::chrono::hours(1));
    ASSERT_TRUE(missing->set("theme", "dark").ok());
    EXPECT_EQ(std::filesystem::last_write_time(dir / "settings.json"), before - std::chrono::hours(1));
}

TEST_F(StoreTest, AFileDeeperThanAPageMaySendIsUnreadableAndKept) {
    for (size_t levels : corvanta::testing::kDepthRows) {
        SCOPED_TRACE(levels);
        const auto file = dir / ("deep-" + std::to_string(levels) + ".json");
        const std::string text = corvanta::testing::deep_object(R"("theme":"dark")", levels);
        std::ofstream(file, std::ios::binary) << text;
        std::shared_ptr<fw::Store> s;
        // Whatever is kept is copied out and written back; none of it may recurse past the bound.
        ASSERT_TRUE(on_small_stack(512 * 1024, [&] {
            // Opening, copying a value out and dumping it all run on the small stack, since each
            // of them walks the nested value. The result is declared outside so that the checks
            // can use it afterwards.
            s = fw::Store::open(file);
            if (auto x = s->get("x")) (void)fw::dump(*x);
        }));
        // The bound itself is still readable. One level more and the store opens with no keys, as
        // it would for garbage, while the file keeps its text.
        const bool readable = levels <= fw::kMaxArgDepth;
        EXPECT_EQ(s->keys(), readable ? std::vector<std::string>({"theme", "x"}) : std::vector<std::string>{});
        EXPECT_EQ(read(file), text);  // opening never writes
    }
}

using LogTest = TempDir;
TEST_F(LogTest, FileStaysWithinLimitAndRotates) {
    fw::log::set_stdout(false);
    fw::log::set_file(dir / "corvanta.log");
    std::string chunk(300, 'x');
    // 400 records of over 300 bytes each make more than 120000 bytes, enough to push the log over
    // its limit and into `corvanta.log.1`.
    for (int i = 0; i < 400; ++i) fw::log::trace("corvanta_app_lib", chunk);
    // Detaches the log from the directory before its files are measured and later removed.
    fw::log::set_file({});
    fw::log::set_stdout(true);
    EXPECT_LE(std::filesystem::file_size(dir / "corvanta.log"), fw::log::kFileLimit);
    EXPECT_LE(std::filesystem::file_size(dir / "corvanta.log.1"), fw::log::kFileLimit);
    // A record is the 300 characters plus a short prefix, under 400 bytes in total. The rotated
    // file may therefore fall short of the limit by less than one record, which shows that
    // rotation waits until the next record would not fit.
    EXPECT_GT(std::filesystem::file_size(dir / "corvanta.log.1"), fw::log::kFileLimit - 400);
    EXPECT_NE(read(dir / "corvanta.log").find("[corvanta_app_lib][TRACE] xxx"), std::string::npos);
}

TEST_F(LogTest, EveryRecordIsOneLineInAllThreeTargets) {
    struct Case { std::string message, line; };
    const Case cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("a\0b", 3), "a\\u{0}b"},
        {"a\x1b[31mb\x7f", "a\\u{1b}[31mb\\u{7f}"},
        {"a\u2028b\u2029c\u0085d", "a\\u{2028}b\\u{2029}c\\u{85}d"},
        {"tab\tstays", "tab\tstays"},
        {"é ok \u2027", "é ok \u2027"},
    };
    // Neither folder exists yet: the log has to create both, and the permission checks at the end
    // depend on that.
    auto file = dir / "private" / "logs" / "corvanta.log";
    fw::log::set_file(file);
    std::vector<std::string> viewed;
    fw::log::set_webview_sink([&](const fw::log::Record& r) { viewed.push_back(r.message); });
    ::testing::internal::CaptureStdout();
    // The target holds a line break as well, since it is written into the same line and must be
    // escaped like the message.
    for (const auto& c : cases) fw::log::warn("t\nforged", c.message);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The sink refers to `viewed` in this frame, so it has to be removed before the test returns.
    fw::log::set_webview_sink(nullptr);
    fw::log::set_file({});
    std::string written = read(file);
    for (const std::string* text : {&out, &written}) {
        std::istringstream lines(*text);
        std::string line;
        size_t i = 0;
        // Splits at real line breaks, so one that was left unescaped would produce an extra line
        // and fail either the match or the final count. Comparing the end of each line leaves out
        // whatever the log puts before the target.
        while (std::getline(lines, line)) {
            ASSERT_LT(i, std::size(cases)) << line;
            EXPECT_TRUE(line.ends_with("[t\\nforged][WARN] " + cases[i].line)) << line;
            ++i;
        }
        EXPECT_EQ(i, std::size(cases));
    }
    // The view gets the escaped message alone, without the target and level that the text targets
    // carry.
    ASSERT_EQ(viewed.size(), std::size(cases));
    for (size_t i = 0; i < viewed.size(); ++i) EXPECT_EQ(viewed[i], cases[i].line);
    namespace fs = std::filesystem;
    // Keeps just the read, write and execute bits, so a set-group-ID bit inherited from the parent
    // folder does not matter.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(file.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(dir / "private"), fs::perms::owner_all);
}

TEST(Json, FloatsAreShortestAndInvalidUtf8NeverThrows) {
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(0.1f))), "0.1");
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(0.1618f))), "0.1618");
    EXPECT_EQ(fw::dump(fw::OJson(fw::f32(2.0f))), "2.0");
    EXPECT_EQ(fw::dump(fw::Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(fw::lossy("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(fw::lossy("ok\xC0\xAF"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Answers written as text directly must read exactly as the tree writer's.
TEST(Json, TextWrittenDirectlyMatchesTheWriter) {
    std::vector<std::string> texts = {"", "plain", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE2\x80\xA8\xE2\x80\xA9", "a\"b\\c/d"};
    // Puts each ASCII character at the start and at the end of a text, so that an escape is tried
    // at both edges. This takes in NUL, the other control characters, the quote and the backslash.
    for (int c = 0; c < 0x80; ++c) texts.push_back(std::string(1, char(c)) + "x" + std::string(1, char(c)));
    for (const auto& t : texts) {
        // Starting with text already in the string checks that the function appends and leaves
        // what was there alone.
        std::string out = "[";
        fw::append_json_string(out, t);
        EXPECT_EQ(out, "[" + fw::dump(fw::OJson(t))) << fw::dump(fw::OJson(t));
    }
    // The values sit where the number of digits changes, 9 to 10, and at both ends of the range;
    // the last is 18446744073709551615.
    for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{999999999}, ~uint64_t{0}}) {
        std::string out;
        fw::append_number(out, v);
        EXPECT_EQ(out, fw::dump(fw::OJson(v)));
    }
    // Covers bytes of one, two and three digits, with the steps from 9 to 10 and 99 to 100, and
    // the empty array, which has no separator to write.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 9, 10, 99, 100, 255}}) {
        std::string out = "x";
        fw::append_byte_array(out, bytes);
        EXPECT_EQ(out, "x" + fw::dump(fw::encode(bytes)));
    }
}

TEST(Paths, FoldersFollowXdgAndFailWithoutABase) {
    auto env = [](std::map<std::string, std::string> m) {
        return [m](const char* n) -> std::optional<std::string> {
            auto it = m.find(n);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    // With just HOME set, the data folder falls back to `.local/share` below it. Configuration and
    // data share one folder, and the logs go into a subfolder of it.
    auto p = fw::resolve_paths("com.corvanta.assistant", env({{"HOME", "/home/u"}}));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->app_config, "/home/u/.local/share/com.corvanta.assistant");
    EXPECT_EQ(p->app_data, p->app_config);
    EXPECT_EQ(p->app_log, "/home/u/.local/share/com.corvanta.assistant/logs");
    EXPECT_EQ(p->temp, "/tmp");
    // XDG_DATA_HOME takes precedence over HOME, and TMPDIR over `/tmp`.
    p = fw::resolve_paths("id", env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}}));
    EXPECT_EQ(p->roaming_base, "/d");
    EXPECT_EQ(p->temp, "/t");
    EXPECT_FALSE(fw::resolve_paths("id", env({})).ok());
    // A relative HOME counts as no base at all, since the folders would otherwise depend on the
    // working directory.
    EXPECT_FALSE(fw::resolve_paths("id", env({{"HOME", "relative"}})).ok());
}

TEST(MediaRequests, OnlyTheMainWindowsOwnPagesGetTheMicrophone) {
    using fw::MediaRequest;
    struct Row { const char* label; const char* url; MediaRequest kind; bool granted; };
    // A grant needs the label, the page and the kind to be right together; from the third row on,
    // each row breaks one of them. The path and fragment of an app page do not matter, but the
    // host must match in full and the label is case-sensitive. The overlay is refused although its
    // page belongs to the app.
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
