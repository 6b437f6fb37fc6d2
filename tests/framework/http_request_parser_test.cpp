// The endpoint's request reader on its own: what each framing case gives, fed whole and fed
// byte by byte, and what it keeps between calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/http_request_parser.h"

namespace fw = corvanta::fw;
using Event = fw::HttpRequestParser::Event;

namespace {

// What one run of the parser came to. With ended false and status 0 the input ran out first;
// status -1 is the helper's own mark for a More that left bytes unread, and equals no status a row
// expects.
struct Outcome {
    bool head = false;
    fw::RequestHead got;
    std::string body;
    bool ended = false;
    int status = 0;      // the refusal's, 0 when none
    size_t used = 0;     // input taken when the request ended or was refused
};

// Feeds `bytes` in pieces of `piece` bytes (0: whole) until the request ends or is refused.
Outcome parse(std::string_view bytes, size_t piece = 0) {
    fw::HttpRequestParser p;
    Outcome o;
    size_t at = 0;
    while (!o.ended && !o.status) {
        // Cut at the bytes really taken, so each piece starts where the parser stopped. At the
        // very end this is an empty view, which substr allows.
        std::string_view in = bytes.substr(at, piece ? piece : std::string_view::npos);
        // Worked out before the inner loop, which shrinks `in` and moves `at`.
        const bool last = at + in.size() >= bytes.size();
        // One piece can hold several events, such as the head, some data and the end, so the rest
        // of it is offered again until the parser says More, ends or refuses.
        for (;;) {
            auto s = p.next(in);
            in.remove_prefix(s.used);
            at += s.used;
            if (s.event == Event::Head) {
                o.head = true;
                // The head is picked up at its own event, so a body refused later still leaves it
                // in the outcome.
                o.got = p.head();
            } else if (s.event == Event::Data) {
                o.body.append(s.data);
            } else if (s.event == Event::End) {
                o.ended = true;
            } else if (s.event == Event::Fail) {
                o.status = s.status;
            }
            // More takes all it was given: one that leaves bytes would never see them again.
            if (s.event == Event::More && !in.empty()) o.status = -1;
            if (s.event == Event::More || o.ended || o.status) break;
        }
        // Nothing is left to feed. Without this break an unfinished request would be offered empty
        // pieces for ever.
        if (last && !o.ended && !o.status) break;
    }
    o.used = at;
    return o;
}

// Each header given must bring its own CRLF; the empty line that closes the head is added here. No
// length is made up for the body, so a row can state a wrong one or none.
std::string post(std::string_view headers, std::string_view body = "") {
    return "POST /call/c HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// A head of `size` bytes before its final empty line.
std::string head_of(size_t size) {
    // Drops the CRLF that closes the head, so the filler lengthens the value of X. The text up to
    // "X: " is 43 bytes, so a size of 100 gets 57 letters; a size under 43 would wrap round in the
    // subtraction. The four bytes added last are not counted in size.
    std::string h = post("X: ");
    h.resize(h.size() - 2);
    return h + std::string(size - h.size(), 'a') + "\r\n\r\n";
}

TEST(HttpRequestParser, WellFormedRequests_ReadAlike_WholeOrByteByByte) {
    struct Row {
        const char* name;
        std::string bytes;
        std::string body;
        std::optional<uint64_t> length;
        bool close;
        std::optional<std::string> origin;
        size_t extra = 0;  // bytes after the request, left for the next one
    };
    // Two requests back to back. Parsing stops at the first End, so the bytes taken must be the
    // total less the whole second request.
    const std::string pipelined = post("Content-Length: 2\r\n", "hi") + post("Content-Length: 1\r\n", "x");
    // A request with no framing header has length 0, while a chunked one has no length at all. In
    // the chunked row "2;a=b" gives two bytes and "A \t;x" gives ten, A being hexadecimal, so the
    // body is twelve bytes with extensions and trailer left out. HTTP/1.0 needs no host and is
    // reported as closing.
    const std::vector<Row> rows = {
        {"a length", post("Origin: app://localhost\r\nContent-Length: 5\r\n", "hello"), "hello", 5, false, "app://localhost"},
        {"no body", post(""), "", 0, false, std::nullopt},
        {"names in any case", post("content-LENGTH: 3\r\norigin: o\r\nCONNECTION: Keep-Alive, Close\r\n", "abc"), "abc", 3,
         true, "o"},
        {"chunks with extensions and a trailer",
         post("Transfer-Encoding: Chunked\r\n", "2;a=b\r\nhi\r\nA \t;x\r\n0123456789\r\n0\r\nT: 1\r\n\r\n"), "hi0123456789",
         std::nullopt, false, std::nullopt},
        {"HTTP/1.0, no host", "POST /call/c HTTP/1.0\r\nContent-Length: 1\r\n\r\nz", "z", 1, true, std::nullopt},
        {"one empty line before it", "\r\n" + post("Content-Length: 1\r\n", "q"), "q", 1, false, std::nullopt},
        {"the next request left unread", pipelined, "hi", 2, false, std::nullopt, post("Content-Length: 1\r\n", "x").size()},
        {"a head of exactly 16 KiB", head_of(fw::HttpRequestParser::kMaxHead), "", 0, false, std::nullopt},
    };
    for (const auto& row : rows) {
        // Single bytes split each CRLF, name and chunk size; pieces of 7 put the cuts at uneven
        // places, with several bytes of one token or parts of two in the same call.
        for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
            auto o = parse(row.bytes, piece);
            const std::string what = std::string(row.name) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(o.status, 0) << what;
            EXPECT_TRUE(o.head && o.ended) << what;
            EXPECT_EQ(o.got.method, "POST") << what;
            EXPECT_EQ(o.got.path, "/call/c") << what;
            EXPECT_EQ(o.body, row.body) << what;
            EXPECT_EQ(o.got.length, row.length) << what;
            EXPECT_EQ(o.got.close, row.close) << what;
            EXPECT_EQ(o.got.origin, row.origin) << what;
            // Taking too much would eat the start of the next request, and taking too little would
            // leave remains in front of it.
            EXPECT_EQ(o.used, row.bytes.size() - row.extra) << what;
        }
    }
}

TEST(HttpRequestParser, MalformedFraming_Refused_WithItsStatus) {
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        // Refused before this many bytes were taken: at once, not at the head's end (0: anywhere).
        size_t within = 0;
    };
    const std::string chunked = post("Transfer-Encoding: chunked\r\n");
    // As long as the whole head may be, so with a request line before it the limit is passed
    // without any line end in sight.
    const std::string long_value(fw::HttpRequestParser::kMaxHead, 'a');
    // Each trailer is a well-formed line of 13 bytes, so only their total can be what is refused.
    // The closing empty line is never sent.
    std::string many_trailers = chunked + "0\r\n";
    while (many_trailers.size() < chunked.size() + fw::HttpRequestParser::kMaxTrailers + 100) many_trailers += "T: 12345678\r\n";
    // The first two limits show how early a bad line end must be noticed: the request line is 21
    // bytes, so a bare LF is byte 22, and a CR is byte 22 with its missing LF found out at byte
    // 23. In the trailer row the 3 is the "0\r\n" before it. The row of 17 hex digits has the
    // small value 5, so it is the count of digits that is refused, not the size.
    const std::vector<Row> rows = {
        {"LF-only lines", "POST /call/c HTTP/1.1\nHost: h\n\n", 400, 22},
        {"a CR with no LF", "POST /call/c HTTP/1.1\rHost: h\r\n\r\n", 400, 23},
        {"a NUL in a value", post(std::string("X: a\0b\r\n", 8)), 400},
        {"a head of 16 KiB and a byte, complete", head_of(fw::HttpRequestParser::kMaxHead + 1), 431},
        {"a head over 16 KiB, never ending", "POST /call/c HTTP/1.1\r\nX: " + long_value + long_value, 431,
         fw::HttpRequestParser::kMaxHead + 5},
        {"HTTP/2.0", "POST /call/c HTTP/2.0\r\nHost: h\r\n\r\n", 400},
        {"HTTP/1.2", "POST /call/c HTTP/1.2\r\nHost: h\r\n\r\n", 400},
        {"a version in lower case", "POST /call/c http/1.1\r\nHost: h\r\n\r\n", 400},
        {"a word after the version", "POST /call/c HTTP/1.1 x\r\nHost: h\r\n\r\n", 400},
        {"two spaces after the method", "POST  /call/c HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"a method that is no token", "PO(ST /call/c HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"HTTP/1.1 with no host", "POST /call/c HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"two hosts", post("Host: again\r\n"), 400},
        {"two origins", post("Origin: app://localhost\r\nOrigin: app://localhost\r\n"), 400},
        {"two empty lines before it", "\r\n\r\n" + post("Content-Length: 1\r\n", "q"), 400},
        {"space before the colon", post("Content-Length : 1\r\n", "x"), 400},
        {"a folded line", post("X: a\r\n b\r\n"), 400},
        {"a line with no colon", post("Origin\r\n"), 400},
        {"Content-Length -1", post("Content-Length: -1\r\n"), 400},
        {"Content-Length +1", post("Content-Length: +1\r\n"), 400},
        {"Content-Length 2^64", post("Content-Length: 18446744073709551616\r\n"), 400},
        {"two lengths", post("Content-Length: 1\r\nContent-Length: 1\r\n", "x"), 400},
        {"a length beside chunks", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"chunks in HTTP/1.0", "POST /call/c HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"gzip", post("Transfer-Encoding: gzip\r\n"), 501},
        {"gzip then chunked", post("Transfer-Encoding: gzip, chunked\r\n"), 501},
        {"chunked twice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 501},
        {"a chunk-size line with no end", chunked + std::string(4096, '0'), 400,
         chunked.size() + fw::HttpRequestParser::kMaxLine + 2},
        {"a chunk size that is not hex", chunked + "5g\r\nhello\r\n0\r\n\r\n", 400},
        {"a chunk size with a sign", chunked + "+5\r\nhello\r\n0\r\n\r\n", 400},
        {"17 hex digits", chunked + "00000000000000005\r\nhello\r\n0\r\n\r\n", 400},
        {"no CRLF after a chunk's data", chunked + "5\r\nhelloXY0\r\n\r\n", 400},
        {"an LF alone after a chunk's data", chunked + "5\r\nhello\n0\r\n\r\n", 400},
        {"a trailer line with no end", chunked + "0\r\nT: " + std::string(4096, 'a'), 400,
         chunked.size() + 3 + fw::HttpRequestParser::kMaxLine + 2},
        {"trailers over 16 KiB", many_trailers, 400},
        {"a trailer that is no field", chunked + "0\r\nnot a field\r\n\r\n", 400},
    };
    for (const auto& row : rows) {
        // Both ways of feeding must give the same status, so a refusal cannot depend on how the
        // bytes happened to arrive.
        for (size_t piece : {size_t(0), size_t(1)}) {
            auto o = parse(row.bytes, piece);
            const std::string what = std::string(row.name) + (piece ? ", byte by byte" : ", whole");
            EXPECT_EQ(o.status, row.status) << what;
            // A refused request must not have reported its end first, or the caller would already
            // have acted on it.
            EXPECT_FALSE(o.ended) << what;
            // Rows with 0 set no limit, as their fault may be noticed anywhere in the input.
            if (row.within) {
                EXPECT_LE(o.used, row.within) << what;
            }
        }
    }
}

TEST(HttpRequestParser, ReadsTheNextRequestAfterAReset_AndRefusesAfterAFailure) {
    fw::HttpRequestParser p;
    // Each request may have its own one empty line before it.
    const std::string two = "\r\n" + post("Content-Length: 1\r\n", "a") + "\r\n" +
                            post("Transfer-Encoding: chunked\r\n", "1\r\nb\r\n0\r\n\r\n");
    std::string_view in = two;
    std::string bodies;
    // One parser reads both requests, the first framed by a length and the second by chunks, so
    // framing kept from the first would spoil the second.
    for (int request = 0; request < 2; ++request) {
        for (;;) {
            auto s = p.next(in);
            in.remove_prefix(s.used);
            if (s.event == Event::Data) bodies.append(s.data);
            if (s.event == Event::End) break;
            ASSERT_NE(s.event, Event::Fail);
            // The whole text is on hand from the start, so More would mean the parser waits for
            // bytes past the end of a complete request.
            ASSERT_NE(s.event, Event::More);
        }
        // Called between End and the next request. The second one is still unread in `in`, so
        // started() must be false although input is waiting.
        p.reset();
        EXPECT_FALSE(p.started());
    }
    EXPECT_EQ(bodies, "ab");
    EXPECT_TRUE(in.empty());
    // Refused for its bare LF. No reset follows, so the good request on the next line must fail as
    // well: a failure lasts, and what comes after it on the same stream is not read as a new
    // request.
    EXPECT_EQ(p.next("GET / HTTP/1.1\n").event, Event::Fail);
    EXPECT_EQ(p.next(post("")).event, Event::Fail);
}

}  // namespace
