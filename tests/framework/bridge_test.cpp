// The bridge's GUI-free pieces: the answer envelope, answers whose byte arrays cross as bytes
// (and the same answers as text), parked answers, and event batches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge.h"
#include "framework/command.h"

namespace fw = corvanta::fw;

namespace {

// Puts an answer's pieces together in order, which gives the body as the receiver sees it.
std::string joined(const fw::LoopbackServer::Answer& a) {
    std::string out;
    for (auto p : a.pieces) out += p;
    return out;
}

// Builds an answer with n bytes of 7, a string that resembles a marker but carries another nonce,
// and a second part of two bytes. It therefore holds n + 2 part bytes, which the threshold test
// counts on.
fw::JsonText two_parts(size_t n) {
    fw::JsonText t;
    t.text = "{\"a\":";
    fw::append_byte_part(t, std::vector<uint8_t>(n, 7));
    t.text += ",\"s\":\"\\u0000other:0\",\"b\":";
    fw::append_byte_part(t, {0, 255});
    t.text += "}";
    return t;
}

// A value is already JSON and goes in unchanged, while an error is plain text and is quoted and
// escaped.
TEST(Bridge, Envelope) {
    EXPECT_EQ(fw::envelope(true, "[1,2]"), "{\"ok\":true,\"value\":[1,2]}");
    EXPECT_EQ(fw::envelope(false, "a \"b\"\n"), "{\"ok\":false,\"error\":\"a \\\"b\\\"\\n\"}");
    EXPECT_EQ(fw::fetch_envelope("t1"), "{\"ok\":true,\"fetch\":\"t1\"}");
}

TEST(Bridge, ByteParts_AsTextAndAsBytes) {
    // As text: each marker becomes its array of numbers; a lookalike with another nonce stays.
    EXPECT_EQ(fw::with_byte_arrays(two_parts(3)), "{\"a\":[7,7,7],\"s\":\"\\u0000other:0\",\"b\":[0,255]}");
    // As bytes: the layout line, the parts, then the envelope naming them.
    auto t = two_parts(3);
    // Copied first, because parts_answer takes `t` over and the expected body needs both.
    const std::string text = t.text, nonce = t.nonce;
    auto a = fw::parts_answer(std::move(t));
    EXPECT_EQ(a.content_type, fw::kPartsType);
    // The length 5 is given because the fourth byte is NUL and would otherwise end the string
    // early. The layout's 3 and 2 say where the parts divide and where the envelope starts.
    EXPECT_EQ(joined(a), "[\"" + nonce + "\",3,2]\n" + std::string("\x07\x07\x07\x00\xff", 5) + fw::envelope(true, text));
    EXPECT_EQ(a.size(), joined(a).size());
}

// What the page does with an answer in pieces: the skeleton, then each piece's elements appended
// to the array at its path. Empty when the answer is not in pieces.
std::optional<fw::Json> assembled(const fw::LoopbackServer::Answer& a, size_t* count = nullptr) {
    if (a.content_type != fw::kPiecesType) return std::nullopt;
    const std::string all = joined(a);
    const size_t nl = all.find('\n');
    // The first line is an array: the skeleton's length in bytes, then a [path, length] pair for
    // each piece.
    const fw::Json layout = fw::Json::parse(all.substr(0, nl));
    // The first piece starts after the newline and the skeleton. From here `at` moves on by each
    // piece's length.
    size_t at = nl + 1 + layout[0].get<size_t>();
    fw::Json value = fw::Json::parse(all.substr(nl + 1, layout[0].get<size_t>()));
    for (size_t i = 1; i < layout.size(); ++i) {
        fw::Json* into = &value;
        // Follows the path from the root, a string step being an object key and a number an array
        // index. It starts over for each piece, since appending can move elements and leave an
        // older pointer dangling.
        for (const auto& k : layout[i][0]) into = k.is_string() ? &(*into)[k.get<std::string>()] : &(*into)[k.get<size_t>()];
        const size_t n = layout[i][1].get<size_t>();
        // A piece is a run of elements with commas but no brackets, such as 1,2,3, so brackets are
        // added to make it parse.
        for (auto& e : fw::Json::parse("[" + all.substr(at, n) + "]")) into->push_back(std::move(e));
        at += n;
    }
    // The lengths have to use up the body exactly, with nothing left over.
    EXPECT_EQ(at, all.size());
    if (count) *count = layout.size() - 1;
    return value;
}

TEST(Bridge, LargeAnswersInPieces_AssembleToTheValue) {
    // A file tree's shape: each node's children are an array inside an object.
    auto node = [](const std::string& name, fw::Json children) {
        // A braced list is evaluated left to right, so `is_directory` is worked out before
        // `children` is moved from.
        return fw::Json{{"name", name}, {"is_directory", !children.is_null()}, {"children", std::move(children)}};
    };
    fw::Json files = fw::Json::array();
    // The names contain a quote and a closing bracket, so a cutter that ignored strings would
    // split in the wrong place.
    for (int i = 0; i < 40; ++i) files.push_back(node("f\"" + std::to_string(i) + "]", nullptr));
    fw::Json spread = fw::Json::array();
    for (int i = 0; i < 5; ++i) spread.push_back(node("d" + std::to_string(i), files));
    struct Row {
        const char* name;
        std::string text;
        bool cut;  // more than the skeleton
        // Passed to pieces_answer as its limit. Rows with little text set 4 or 2 so that even they
        // are cut.
        size_t limit = 64;
    };
    const std::vector<Row> rows = {
        {"many small elements", fw::Json(std::vector<int>(300, 12345)).dump(), true},
        {"folders of files", spread.dump(), true},
        {"one top folder", fw::Json::array({node("top", spread)}).dump(), true},
        {"a large object's array member", fw::Json{{"a", 1}, {"list", files}, {"z", "{[\\"}}.dump(), true},
        {"spaces around everything", " [ 1 , [ 2 , 3 ] , { \"k\" : [ 4 ] } , \"x\" ] ", true, 4},
        {"one long string", fw::Json(std::string(5000, 'q')).dump(), false},
        {"empty arrays and objects", "[[],{},[[]],{\"a\":{}}]", true, 2},
    };
    for (const auto& r : rows) {
        size_t count = 0;
        auto v = assembled(fw::pieces_answer(std::string(r.text), r.limit), &count);
        ASSERT_TRUE(v) << r.name;
        EXPECT_EQ(*v, fw::Json::parse(r.text)) << r.name;
        // Pieces are made of array elements, so the long string stays whole in the skeleton
        // although it is far over the limit.
        EXPECT_EQ(count > 0, r.cut) << r.name;
    }
    // Text that does not read as a value goes as it came, in the envelope.
    for (std::string bad : {"[1,2", "{\"a\" 1}", "[\"open]", ""}) {
        // The limit of 1 would have even these short texts cut if they were valid.
        auto a = fw::pieces_answer(std::string(bad), 1);
        EXPECT_EQ(a.content_type, "application/json") << bad;
        EXPECT_EQ(joined(a), fw::envelope(true, bad)) << bad;
    }
}

TEST(Bridge, AnswersTakeBytesOnlyWhereTheCallerCanAndFromTheThreshold) {
    struct Row {
        const char* name;
        size_t bytes;
        bool caller_takes_parts;
        bool as_parts;
    };
    const std::vector<Row> rows = {
        {"large, caller takes parts", fw::kAnswerPartsFrom, true, true},
        {"one byte under the threshold", fw::kAnswerPartsFrom - 1, true, false},
        {"large, caller takes text only", fw::kAnswerPartsFrom, false, false},
    };
    for (const auto& row : rows) {
        fw::CommandTable t;
        // two_parts adds two bytes of its own, so n - 2 makes the total exactly row.bytes, which
        // puts the second row one byte under the threshold.
        t.add("answer", [n = row.bytes] { return two_parts(n - 2); });
        std::string text;
        std::optional<fw::JsonText> parts;
        fw::Invocation inv;
        inv.command = "answer";
        inv.reply = [&](bool ok, std::string s) { text = ok ? s : "error " + s; };
        // Leaving reply_parts unset is how a caller says it takes text only.
        if (row.caller_takes_parts) inv.reply_parts = [&](fw::JsonText&& a) { parts = std::move(a); };
        t.run(inv);
        EXPECT_EQ(parts.has_value(), row.as_parts) << row.name;
        if (row.as_parts) {
            // An answer given as parts must not also arrive through the text reply.
            EXPECT_EQ(text, "") << row.name;
            // Both sides are written out as text first, which takes the markers and their nonces
            // out of the comparison.
            EXPECT_EQ(fw::with_byte_arrays(std::move(*parts)), fw::with_byte_arrays(two_parts(row.bytes - 2))) << row.name;
        } else {
            EXPECT_EQ(text, fw::with_byte_arrays(two_parts(row.bytes - 2))) << row.name;
        }
    }
}

TEST(Bridge, ParkedAnswers_TakenOnceByTheirViewWithinAMinute) {
    fw::ParkedAnswers parked;
    const auto t0 = fw::ParkedAnswers::Clock::now();
    auto ticket = parked.park("view", two_parts(1), t0);
    // A take with the wrong view or ticket leaves the answer parked; the right one still gets it
    // afterwards.
    EXPECT_FALSE(parked.take("other view", ticket, t0));
    EXPECT_FALSE(parked.take("view", "no such ticket", t0));
    auto got = parked.take("view", ticket, t0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->parts.size(), 2u);
    EXPECT_FALSE(parked.take("view", ticket, t0)) << "taken twice";
    auto late = parked.park("view", two_parts(1), t0);
    // The time is an argument, so expiry is tested one second past the limit without waiting.
    EXPECT_FALSE(parked.take("view", late, t0 + fw::ParkedAnswers::kKeepFor + std::chrono::seconds(1)));
    // The first answer left by being taken and the second by expiring, though that take returned
    // nothing.
    EXPECT_EQ(parked.size(), 0u);
}

TEST(Bridge, RunningCalls_ACallSentAgainWhileItRuns_RunsOnce_ItsAnswerToTheLatestSending) {
    fw::RunningCalls running;
    std::vector<std::string> got;  // which sending received which answer
    // Makes a reply callback that notes who received what, marking an answer that ends the
    // connection with `(ends)`.
    auto sending = [&](std::string name) {
        return [&got, name](fw::LoopbackServer::Answer a) { got.push_back(name + ":" + joined(a) + (a.close ? " (ends)" : "")); };
    };
    // An id that is not yet running gets back the function that delivers its answer. For a running
    // id nothing comes back, but the new callback replaces the old one, so `one` goes to `again`.
    // The second delivery, `twice`, reaches nobody.
    auto run = running.start("view?1", sending("first"));
    ASSERT_TRUE(run);
    EXPECT_FALSE(running.start("view?1", sending("again"))) << "run twice";
    auto other = running.start("view?2", sending("other"));
    ASSERT_TRUE(other) << "another call waits for none";
    (*run)(fw::LoopbackServer::Answer::text(200, "one"));
    (*run)(fw::LoopbackServer::Answer::text(200, "twice"));
    (*other)(fw::LoopbackServer::Answer::text(200, "two"));
    // The sending before is answered at once, and told to end its connection.
    EXPECT_EQ(got, (std::vector<std::string>{"first:{\"ok\":false,\"error\":\"the call was sent again\"} (ends)", "again:one",
                                             "other:two"}));
    // Once answered, the same id is a call of its own.
    EXPECT_TRUE(running.start("view?1", sending("later")));
}

TEST(Bridge, EndpointTargets_NameTheChannelTheTicketAndTheCall) {
    struct Row {
        const char* path;
        bool known;
        std::string channel;
        std::optional<std::string> ticket, call;
    };
    // The text after `?` is the call's id and is not part of the channel. An answer path without a
    // ticket is no target.
    const std::vector<Row> rows = {
        {"/call/ch", true, "ch", std::nullopt, std::nullopt},
        {"/call/ch?id1", true, "ch", std::nullopt, "id1"},
        {"/answer/ch/t1", true, "ch", "t1", std::nullopt},
        {"/answer/ch", false, "", std::nullopt, std::nullopt},
        {"/other/ch", false, "", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        auto t = fw::endpoint_target(row.path);
        // Asserted before the value is used; rows that expect no target end at the next line.
        ASSERT_EQ(t.has_value(), row.known) << row.path;
        if (!t) continue;
        EXPECT_EQ(t->channel, row.channel) << row.path;
        // The parsed parts are copied into strings so that both sides of the comparison have the
        // same type.
        EXPECT_EQ(t->ticket ? std::optional<std::string>(*t->ticket) : std::nullopt, row.ticket) << row.path;
        EXPECT_EQ(t->call ? std::optional<std::string>(*t->call) : std::nullopt, row.call) << row.path;
    }
}

// add returns true for the first event of a view's batch, which tells the caller to arrange a
// turn, and false while one is already waiting. take empties that view's batch alone.
TEST(Bridge, EventBatches_OneTurnPerViewInOrder) {
    fw::EventBatches b;
    EXPECT_TRUE(b.add("main", "[\"a\",1]"));
    EXPECT_FALSE(b.add("main", "[\"b\",2]"));
    EXPECT_TRUE(b.add("overlay", "[\"c\",3]"));
    // The script checks that the page's hook exists before calling it, so a page without the hook
    // ignores the batch. Events are handed over as one array, oldest first.
    EXPECT_EQ(b.take("main"), "window.__corvantaEvent&&window.__corvantaEvent([[\"a\",1],[\"b\",2]])");
    // Nothing is left after a take, so a second turn has no script to run.
    EXPECT_FALSE(b.take("main"));
    EXPECT_TRUE(b.add("main", "[\"d\",4]")) << "a new batch after the turn";
    EXPECT_EQ(b.take("overlay"), "window.__corvantaEvent&&window.__corvantaEvent([[\"c\",3]])");
}

// The endpoint's paths: /call/<channel>, /answer/<channel>/<ticket>; anything else is no target.
TEST(Bridge, EndpointTargets) {
    // Prefixes match exactly, with their case and leading slash. The channel of an answer ends at
    // the next slash and the ticket is the rest, so /answer/chan/t1/x gives chan and t1/x. Empty
    // channels and tickets are still found.
    struct Case {
        std::string_view path;
        bool found;
        std::string_view channel;
        std::optional<std::string_view> ticket;
    } cases[] = {
        {"/call/chan", true, "chan", std::nullopt},
        {"/call/", true, "", std::nullopt},
        {"/call/chan/extra", true, "chan/extra", std::nullopt},  // the channel check refuses it
        {"/answer/chan/t1", true, "chan", "t1"},
        {"/answer/chan/", true, "chan", ""},
        {"/answer/chan/t1/x", true, "chan", "t1/x"},
        {"/answer/chan", false, "", std::nullopt},  // no ticket part
        {"/answer/", false, "", std::nullopt},
        {"/call", false, "", std::nullopt},
        {"/CALL/chan", false, "", std::nullopt},
        {"call/chan", false, "", std::nullopt},
        {"/other/chan", false, "", std::nullopt},
        {"", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = fw::endpoint_target(c.path);
        ASSERT_EQ(t.has_value(), c.found) << c.path;
        if (!t) continue;
        EXPECT_EQ(t->channel, c.channel) << c.path;
        // An empty ticket, as in /answer/chan/, differs from a path with no ticket, so the
        // optionals are compared whole.
        EXPECT_EQ(t->ticket, c.ticket) << c.path;
    }
}

}  // namespace
