/*
 * Runs the HTTP client against loopback servers that answer with scripted bytes, then checks what
 * the server received and what the client made of the reply. A failure before the reply's head
 * arrives is an error of the call itself. Once the head is in, the call succeeds and a broken body
 * is reported in body_error beside the status. Where a time limit is tested, the mock stalls far
 * longer than the limit, so the limit has to end the wait. The last test needs no server and only
 * decodes body text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/http_mock.h"
#include "utils/http.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;

// The bytes are copied into the responder, which gives the same reply to every request.
MockServer::Responder fixed(std::string bytes) {
    return [bytes](const RawRequest&) { return RawReply{bytes}; };
}

// Sending is called on a moved client, so each request gets a new one.
Result<http::Response> send(http::Request req) {
    auto c = http::Client::create();
    EXPECT_TRUE(c.ok());
    return std::move(*c).send(req);
}

TEST(HttpClient, NothingIsSentForABadUrlOrHeader) {
    MockServer mock(fixed(reply_bytes(200, "{}")));
    // stoi stops at the first character that is not a digit, which leaves the bare port number.
    const std::string port = std::to_string(std::stoi(mock.base().substr(mock.base().rfind(':') + 1)));
    struct Case {
        std::string url;
        std::string header;
        const char* error;
    };
    // A line break in a value would start a header line of its own, as X-Injected shows. The value
    // with a NUL needs its length of 10 given, or the string would end before it.
    const Case cases[] = {
        {"127.0.0.1:" + port + "/x", "ok", "invalid URL"},  // no scheme: libcurl would guess http
        {"localhost:" + port, "ok", "invalid URL"},
        {"/api/v1/voice/transcribe", "ok", "invalid URL"},
        {"ftp://127.0.0.1:" + port + "/", "ok", "invalid URL"},
        {"file:///etc/hostname", "ok", "invalid URL"},
        {"", "ok", "invalid URL"},
        {mock.base() + "/", "Bearer a\nX-Injected: 1", "invalid header value"},
        {mock.base() + "/", "Bearer a\rb", "invalid header value"},
        {mock.base() + "/", std::string("Bearer a\0b", 10), "invalid header value"},
        {mock.base() + "/", "Bearer a\x7f", "invalid header value"},
    };
    for (const auto& c : cases) {
        http::Request req;
        req.method = "POST";
        req.url = c.url;
        req.headers = {{"authorization", c.header}};
        auto r = send(req);
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    // Several of these URLs lead to the mock, so zero connections shows that URL and headers are
    // checked before connecting.
    EXPECT_EQ(mock.connections(), 0);

    // A tab is allowed inside a header value and must arrive unchanged.
    http::Request tab;
    tab.url = mock.base() + "/";
    tab.headers = {{"authorization", "Bearer a\tb"}};
    ASSERT_TRUE(send(tab).ok());
    EXPECT_EQ(mock.requests().at(0).headers.at("authorization"), "Bearer a\tb");
}

TEST(HttpClient, FormBodyHasItsLengthAndNoContinueHandshake) {
    MockServer mock(fixed(reply_bytes(201, "done", "text/plain")));
    http::Request req;
    req.method = "POST";
    req.url = mock.base() + "/up?x=1";
    req.headers = {{"authorization", "Bearer t"}};
    // The file part is 2,097,152 bytes because libcurl by itself adds "Expect: 100-continue" to
    // large uploads and waits for the server's go-ahead; the checks below require that header to
    // be absent.
    req.form = {http::file_part("file", std::string(2 << 20, 'a'), "f.bin", "application/octet-stream"),
                http::text_part("k", "v")};
    auto r = send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->head.status, 201);
    EXPECT_EQ(r->body, "done");
    auto got = mock.requests().at(0);
    EXPECT_EQ(got.path, "/up?x=1");
    EXPECT_EQ(got.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(got.headers.count("expect"), 0u);
    // The announced length must match the bytes received, so the form's full size is known before
    // sending.
    EXPECT_EQ(std::stoul(got.headers.at("content-length")), got.body.size());
    EXPECT_NE(got.head.find("\r\nauthorization: Bearer t\r\n"), std::string::npos) << "header name sent as given";
    auto parts = testing::parse_form(got);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data.size(), size_t(2 << 20));
    EXPECT_EQ(parts[1].data, "v");
}

TEST(HttpClient, NoReplyIsARequestFailure) {
    int port;
    {
        // The mock lives only in this block. When the request is sent, its port has been closed
        // and nothing answers there.
        MockServer gone(fixed(""));
        port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    }
    http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_FALSE(send(req).ok());
}

TEST(HttpClient, BlockingModeLimitsEachWait) {
    {
        // The head never comes in time.
        MockServer mock([](const RawRequest&) { return RawReply{reply_bytes(200, "{}"), 2500ms}; });
        http::Request req;
        req.url = mock.base() + "/";
        // The reply is held for 2500 ms, so the 300 ms limit on a single wait runs out first. The
        // message has to name the stage that was waiting.
        req.limits.per_wait = 300ms;
        auto r = send(req);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("head"), std::string::npos) << r.error();
    }
    {
        MockServer mock([](const RawRequest&) { return RawReply{reply_bytes(200, "{}"), 2500ms}; });
        http::Request req;
        req.url = mock.base() + "/";
        // The same delay under the limit for the whole transfer; only the failure is checked, not
        // its text.
        req.limits.total = 300ms;
        EXPECT_FALSE(send(req).ok());
    }
    // The head comes, the body stalls: the reply is there, its body is not, and it says the limit
    // cut it, for either limit.
    for (bool per_wait : {true, false}) {
        SCOPED_TRACE(per_wait ? "per wait" : "total");
        MockServer mock([](const RawRequest&) {
            // Ten bytes are announced and three sent, so the client keeps waiting for the other
            // seven.
            return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0ms, 2500ms};
        });
        http::Request req;
        req.url = mock.base() + "/";
        (per_wait ? req.limits.per_wait : req.limits.total) = 300ms;
        auto r = send(req);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->head.status, 200);
        ASSERT_TRUE(r->body_error.has_value());
        // Only the limit on a single wait has to name the stage.
        if (per_wait) {
            EXPECT_NE(r->body_error->find("body"), std::string::npos) << *r->body_error;
        }
        // Sets a body that ran out of time apart from one whose connection broke, which
        // CutBodyIsABodyError covers.
        EXPECT_TRUE(r->body_cut_by_limit);
    }
}

TEST(HttpClient, RawBodyGoesWithItsLengthAndTheCallersType) {
    MockServer mock(fixed(reply_bytes(200, "{}")));
    http::Request req;
    req.method = "POST";
    req.url = mock.base() + "/v1/x";
    req.headers = {{"content-type", "application/json"}};
    // Nine bytes with a NUL after the sixth: a length taken as for a C string would send only 6.
    req.body = std::string("{\"a\":\"\0\"}", 9);
    auto r = send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    auto got = mock.requests().at(0);
    EXPECT_EQ(got.body, req.body);
    EXPECT_EQ(got.headers.at("content-length"), "9");
    EXPECT_EQ(got.headers.count("transfer-encoding"), 0u);
    // Exactly one content type: ours, not libcurl's form type.
    std::string head = got.head;
    // Lowered so that the search finds the name in either spelling. The cast is needed because
    // tolower is undefined for negative char values.
    for (auto& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // First and last match being the same means no second one. That would also hold with no match
    // at all, which the next check rules out.
    EXPECT_EQ(head.find("content-type"), head.rfind("content-type"));
    EXPECT_EQ(got.headers.at("content-type"), "application/json");
}

TEST(HttpClient, AnAbandonedTransferEndsWithoutWaitingForTheService) {
    // The mock holds the reply for 1.5 s; the flag is raised while the client waits for it.
    MockServer mock([](const RawRequest&) { return RawReply{reply_bytes(200, "{}"), 1500ms}; });
    // The request keeps only a pointer to this flag, so the flag has to outlive the transfer.
    std::atomic<bool> stopping{false};
    http::Request req;
    req.url = mock.base() + "/";
    req.limits.abandon = &stopping;
    std::thread raise([&] {
        // Leaves the client time to send and start waiting, well before the reply is due.
        std::this_thread::sleep_for(200ms);
        stopping = true;
    });
    auto r = send(req);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    raise.join();
    ASSERT_FALSE(r.ok());
    // The message shows that the flag ended the transfer, not a time limit or a lost connection.
    EXPECT_EQ(r.error(), "the program is stopping");
}

TEST(HttpClient, CutBodyIsABodyError) {
    // 1000 bytes are announced but only 13 follow. No limit is set, so the body is incomplete
    // without having been cut by one.
    MockServer mock(fixed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little"));
    http::Request req;
    req.url = mock.base() + "/";
    auto r = send(req);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->body_error.has_value());
    EXPECT_FALSE(r->body_cut_by_limit);
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
    MockServer target(fixed(reply_bytes(200, "model bytes", "application/octet-stream")));
    MockServer hop(fixed(reply_bytes(302, "moved", "text/plain", "Location: " + target.base() + "/blob\r\n")));
    http::Request req;
    req.url = hop.base() + "/file";
    auto plain = send(req);
    ASSERT_TRUE(plain.ok());
    // Unless asked to follow, the client hands back the redirect itself as a normal reply.
    EXPECT_EQ(plain->head.status, 302);

    req.follow_redirects = true;
    std::vector<long> heads;
    std::string body;
    // The sink gets the head first and then the body in pieces; returning true lets the transfer
    // go on.
    http::Sink sink{[&](const http::Head& h) { heads.push_back(h.status); return true; },
                    [&](std::string_view c) { body.append(c); return true; }};
    auto c = http::Client::create();
    auto out = std::move(*c).stream(req, sink);
    ASSERT_TRUE(out.ok()) << out.error();
    // The 302 in between never reaches the sink, neither its head nor its body "moved". The length
    // of 11 checked below is likewise that of the final reply.
    EXPECT_EQ(heads, std::vector<long>{200});
    EXPECT_EQ(body, "model bytes");
    EXPECT_EQ(out->head.content_length, 11u);
}

TEST(HttpClient, StreamReportsLengthOnlyWhenKnownAndCanStopAtTheHead) {
    struct Case {
        std::string reply;
        std::optional<uint64_t> length;
    };
    // A chunked reply gives no length in its head. That must come out as no value rather than 0,
    // which would read as an empty body.
    const Case cases[] = {
        {reply_bytes(200, "hello"), 5u},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        MockServer mock(fixed(c.reply));
        std::optional<uint64_t> seen;
        std::string body;
        // The length is noted in the head callback, where a caller would need it, before the body
        // arrives.
        http::Sink sink{[&](const http::Head& h) { seen = h.content_length; return true; },
                        [&](std::string_view d) { body.append(d); return true; }};
        http::Request req;
        req.url = mock.base() + "/";
        auto out = http::Client::create().value().stream(req, sink);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(seen, c.length);
        EXPECT_EQ(body, "hello");
    }

    MockServer mock(fixed(reply_bytes(404, "not here")));
    bool chunk = false;
    // Returning false at the head ends the transfer before any body is delivered. This counts as
    // success with `stopped` set, and the status stays readable.
    http::Sink stop{[](const http::Head&) { return false; }, [&](std::string_view) { chunk = true; return true; }};
    http::Request req;
    req.url = mock.base() + "/";
    auto out = http::Client::create().value().stream(req, stop);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->stopped);
    EXPECT_EQ(out->head.status, 404);
    EXPECT_FALSE(chunk);
}

TEST(HttpClient, BodyTextFollowsTheCharset) {
    http::Response r;
    // In ISO-8859-1 the byte E9 is é, which becomes C3 A9 in UTF-8. With no charset given the text
    // is read as UTF-8, where a lone E9 is invalid and turns into the replacement character EF BF
    // BD.
    r.body = "caf\xe9";
    r.head.content_type = "text/plain; charset=ISO-8859-1";
    EXPECT_EQ(http::body_text(r), "caf\xc3\xa9");
    r.head.content_type = "text/plain";
    EXPECT_EQ(http::body_text(r), "caf\xef\xbf\xbd");
    r.body = "caf\xc3\xa9";
    // The charset may stand in quotes, and text that is already UTF-8 passes unchanged.
    r.head.content_type = "application/json; charset=\"utf-8\"";
    EXPECT_EQ(http::body_text(r), "caf\xc3\xa9");
}

}  // namespace
}  // namespace corvanta
