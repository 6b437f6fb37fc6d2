/*
 * Checks that a call whose byte arrays travel as raw bytes gets the same answer as the same call
 * written out as JSON text. body() builds the bulk form, read_bulk_call splits it into key,
 * command, arguments and parts, and run() passes the result to a table of commands that hand back
 * what they were given. Further tests cover bodies without parts and bodies that must be refused.
 * The parts may point into the body they were read from, so the order in which things are moved
 * and dropped matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/bulk_call.h"

namespace fw = corvanta::fw;
using corvanta::fw::read_bulk_call;

namespace bulk {
struct Named {
    std::string name;
    std::vector<uint8_t> data;
};
// Makes the struct readable from an object by field name or from an array in field order, so
// ["x",[9]] sets name to x and data to [9].
CORVANTA_RECORD(Named, name, data)
struct Pair {
    uint8_t a, b;
};
// Two byte-sized fields let a part stand for the whole record: the bytes 3 and 4 fill a and b.
CORVANTA_RECORD(Pair, a, b)
}  // namespace bulk

namespace {

// Puts a body together: the key line, the command as a JSON string, the layout line, then the
// parts back to back and the text. Nothing separates the parts, so the layout's lengths alone say
// where each one ends.
std::string body(const std::string& layout, const std::string& parts, const std::string& text) {
    return "k\n\"cmd\"\n" + layout + "\n" + parts + text;
}

// Equality covers the text of a refusal too, so both paths have to fail with the same words. The
// printed form is cut at 200 characters because the 256-byte row has a long answer.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(const Answer&) const = default;
    friend void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.text.substr(0, 200); }
};

// Runs one command and returns its reply. The callback writes to a local, so the reply has to come
// before t.run returns, as it does for these plain handlers. The arguments travel in args_text,
// with args left as an empty object.
Answer run(const fw::CommandTable& t, const std::string& command, std::string args, fw::ByteParts bytes = {}) {
    Answer a;
    fw::Invocation inv;
    inv.command = command;
    inv.args = fw::OJson::object();
    inv.args_text = std::move(args);
    inv.bytes = std::move(bytes);
    inv.reply = [&](bool ok, std::string text) { a = {ok, std::move(text)}; };
    t.run(inv);
    return a;
}

// Each handler returns its argument unchanged, so the answer shows exactly what the command
// received. The parameter types differ because each kind resolves the parts in its own way.
fw::CommandTable kinds() {
    using namespace bulk;
    fw::CommandTable t;
    t.add("bytes", [](std::vector<uint8_t> v) { return v; }, fw::arg<std::vector<uint8_t>>("d"));
    t.add("maybe_bytes", [](std::optional<std::vector<uint8_t>> v) { return v; },
          fw::arg<std::optional<std::vector<uint8_t>>>("d"));
    t.add("named", [](Named n) { return n; }, fw::arg<Named>("d"));
    t.add("pair", [](Pair p) { return p; }, fw::arg<Pair>("d"));
    t.add("words", [](std::vector<uint32_t> v) { return v; }, fw::arg<std::vector<uint32_t>>("d"));
    t.add("ordered", [](fw::OJson v) { return v; }, fw::arg<fw::OJson>("d"));
    t.add("sorted", [](fw::Json v) { return v; }, fw::arg<fw::Json>("d"));
    t.add("free", [](fw::FreeJson v) { return v; }, fw::arg<fw::FreeJson>("d"));
    // raw_args passes the whole arguments object in place of the value under `d`.
    t.add("whole", [](fw::OJson v) { return v; }, fw::raw_args);
    t.add("text", [](std::string s) { return s; }, fw::arg<std::string>("d"));
    t.add("number", [](uint8_t n) { return n; }, fw::arg<uint8_t>("d"));
    t.add("table", [](std::map<std::string, uint8_t> m) { return m; }, fw::arg<std::map<std::string, uint8_t>>("d"));
    return t;
}

// Every kind of command answers a call whose byte arrays crossed as bytes exactly as it answers
// the same call written out as text: the same value, or the same refusal.
TEST(BulkCall, BytePartsReachEveryKindAsTheirTextWould) {
    struct Row {
        const char* name;
        const char* command;
        std::string layout, parts, text;  // the call as the page sends it over the bulk path
        std::string as_text;              // the same arguments as the message path's text
    };
    // Holds each byte value once, including NUL, newline and quote, so a reader that searched the
    // part for a delimiter would stop early.
    const std::string all = [] {
        std::string b;
        for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
        return b;
    }();
    std::string all_text = "[";
    for (int i = 0; i < 256; ++i) all_text += std::to_string(i) + (i < 255 ? "," : "]");
    // In the JSON text a marker is a string of an escaped NUL, the nonce, a colon and the part's
    // index, so m0 names the first part and m1 the second.
    const std::string m0 = "\"\\u0000n1:0\"", m1 = "\"\\u0000n1:1\"";
    // The length is given because the last byte is NUL.
    const std::string two = std::string("\x07\xff\x00", 3);  // parts [7] and [255,0]
    // The 128-level bound counts a part as the array it stands for: 127 levels around it pass.
    auto deep = [](size_t levels, const std::string& inner) {
        // The outer object counts as one level, so 127 means 126 brackets around `inner`. With the
        // part as one more array that makes 128, just inside the bound; the next row reaches 129.
        return "{\"d\":" + std::string(levels - 1, '[') + inner + std::string(levels - 1, ']') + "}";
    };
    const std::vector<Row> rows = {
        {"every byte value", "bytes", "[\"n1\",256]", all, "{\"d\":" + m0 + "}", "{\"d\":" + all_text + "}"},
        {"empty part", "bytes", "[\"n1\",0]", "", "{\"d\":" + m0 + "}", "{\"d\":[]}"},
        {"optional bytes", "maybe_bytes", "[\"n1\",2]", "\x01\x02", "{\"d\":" + m0 + "}", "{\"d\":[1,2]}"},
        {"bytes in a record", "named", "[\"n1\",1,2]", two, "{\"d\":{\"data\":" + m1 + ",\"name\":\"x\"}}",
         "{\"d\":{\"data\":[255,0],\"name\":\"x\"}}"},
        {"bytes in a record given as an array", "named", "[\"n1\",1]", "\x09", "{\"d\":[\"x\"," + m0 + "]}",
         "{\"d\":[\"x\",[9]]}"},
        {"a record given as bytes", "pair", "[\"n1\",2]", "\x03\x04", "{\"d\":" + m0 + "}", "{\"d\":[3,4]}"},
        {"a record given too many bytes", "pair", "[\"n1\",3]", "\x03\x04\x05", "{\"d\":" + m0 + "}",
         "{\"d\":[3,4,5]}"},
        {"bytes as wider numbers", "words", "[\"n1\",2]", std::string("\x00\xff", 2), "{\"d\":" + m0 + "}", "{\"d\":[0,255]}"},
        {"one part twice and another, in ordered JSON", "ordered", "[\"n1\",1,2]", two,
         "{\"d\":{\"z\":" + m1 + ",\"a\":[" + m0 + ",{\"b\":" + m1 + "}]}}",
         "{\"d\":{\"z\":[255,0],\"a\":[[7],{\"b\":[255,0]}]}}"},
        {"parts in sorted JSON", "sorted", "[\"n1\",1,2]", two, "{\"d\":{\"z\":" + m0 + ",\"a\":" + m1 + "}}",
         "{\"d\":{\"z\":[7],\"a\":[255,0]}}"},
        {"a part as free JSON", "free", "[\"n1\",0]", "", "{\"d\":[" + m0 + "]}", "{\"d\":[[]]}"},
        {"the whole payload", "whole", "[\"n1\",1]", "\x07", "{\"d\":" + m0 + ",\"e\":[" + m0 + "]}",
         "{\"d\":[7],\"e\":[[7]]}"},
        // A string that only looks like a marker, with another nonce, stays a string.
        {"another nonce", "ordered", "[\"n1\",1]", "\x01", "{\"d\":[\"\\u0000n2:0\"," + m0 + "]}",
         "{\"d\":[\"\\u0000n2:0\",[1]]}"},
        // So does one without the leading NUL, or with another character in its place.
        {"a marker's text without its NUL", "ordered", "[\"n1\",1]", "\x01", "{\"d\":[\"n1:0\",\"xn1:0\"," + m0 + "]}",
         "{\"d\":[\"n1:0\",\"xn1:0\",[1]]}"},
        {"a string refused", "text", "[\"n1\",1]", "\x01", "{\"d\":" + m0 + "}", "{\"d\":[1]}"},
        {"a number refused", "number", "[\"n1\",1]", "\x01", "{\"d\":" + m0 + "}", "{\"d\":[1]}"},
        {"an object refused", "table", "[\"n1\",1]", "\x01", "{\"d\":" + m0 + "}", "{\"d\":[1]}"},
        {"127 levels around a part", "ordered", "[\"n1\",1]", "\x01", deep(127, m0), deep(127, "[1]")},
        {"128 levels around a part", "ordered", "[\"n1\",1]", "\x01", deep(128, m0), deep(128, "[1]")},
    };
    const auto table = kinds();
    for (const auto& row : rows) {
        const std::string sent = body(row.layout, row.parts, row.text);  // the borrowed reading points into it
        // The text path's own answer is the expected one, so rows that are refused need no error
        // text written in the table.
        auto want = run(table, row.command, row.as_text);
        // Read borrowing the body, and taking it: then the call alone holds what its parts point
        // into, and the body it was handed is gone before the command runs.
        for (bool handed : {false, true}) {
            // A std::string picks the reading that takes the body over, a string_view the one that
            // borrows from `sent`, which lives until the end of the row.
            auto call = handed ? read_bulk_call(std::string(sent)) : read_bulk_call(std::string_view(sent));
            const std::string what = std::string(row.name) + (handed ? ", handed over" : ", borrowed");
            ASSERT_TRUE(call) << what << ": " << call.error();
            EXPECT_EQ(call->key, "k") << what;
            EXPECT_EQ(call->command, "cmd") << what;
            // The markers are still in the text at this point; they are resolved when the command
            // reads its arguments.
            EXPECT_EQ(call->args_json, row.text) << what;
            // Moved out before `call` is overwritten, since the parts and what keeps their storage
            // alive must survive it.
            fw::ByteParts bytes = std::move(call->bytes);
            std::string args = std::move(call->args_json);
            // Destroys the rest of the read call, so a part that still pointed into it would show
            // up in the run below.
            call = fw::Error("gone");
            EXPECT_EQ(run(table, row.command, std::move(args), std::move(bytes)), want) << what;
        }
    }
}

// An empty nonce with no lengths means the body has no parts. The text then runs to the end of the
// body, trailing newline included, and a string that looks like a marker is left as it is.
TEST(BulkCall, TextOnlyBodiesKeepTheirText) {
    for (const std::string text : {"{\"a\":[1,2]}", "{\"a\":\"x\\ny\"}\n", "[\"\\u0000n1:0\"]"}) {
        auto call = read_bulk_call(body("[\"\"]", "", text));
        ASSERT_TRUE(call) << text;
        EXPECT_EQ(call->args_json, text);
        EXPECT_TRUE(call->bytes.parts.empty()) << text;
    }
}

TEST(BulkCall, MalformedBodies_ReadAsInvalidMessage) {
    // The length rows have two bytes, `ab`, after the layout. A length of 3 is one too many, and 1
    // then 2 fails at the second part, so each length is held against what remains. With a single
    // part, index 0 is the one valid index.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"empty", ""},
        {"no layout line", "k\n\"cmd\"\n{}"},
        {"command not a string", "k\n42\n[\"\"]\n{}"},
        {"command not JSON", "k\ncmd\n[\"\"]\n{}"},
        {"layout not an array", "k\n\"cmd\"\n{}\n{}"},
        {"layout without a nonce", "k\n\"cmd\"\n[]\n{}"},
        {"negative length", "k\n\"cmd\"\n[\"n\",-1]\n{}"},
        {"length past the end", "k\n\"cmd\"\n[\"n\",9]\nab"},
        {"length one past the end", "k\n\"cmd\"\n[\"n\",3]\nab"},
        {"second part one past the end", "k\n\"cmd\"\n[\"n\",1,2]\nab"},
        {"parts without a nonce", "k\n\"cmd\"\n[\"\",1]\nx[\"\\u0000:0\"]"},
        {"index out of range", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:1\"]"},
        {"marker without an index", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:\"]"},
        {"index not a number", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:a\"]"},
        {"unterminated marker", "k\n\"cmd\"\n[\"n\",1]\nx[\"\\u0000n:0"},
    };
    for (const auto& [name, b] : rows) {
        auto call = read_bulk_call(b);
        // Asserted because error() is read next and has a meaning only for a refused body.
        ASSERT_FALSE(call) << name;
        // Each kind of damage gives the same short message, so the caller is not told which check
        // failed.
        EXPECT_EQ(call.error(), "invalid message") << name;
    }
}

}  // namespace
