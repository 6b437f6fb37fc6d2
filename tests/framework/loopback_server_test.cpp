// The loopback endpoint from plain sockets: what it refuses at the headers it never reads, what
// it reads is bounded, idle and surplus connections go, and a well-formed call answers throughout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/bridge.h"
#include "framework/loopback_server.h"
#include "support/sanitizer.h"

namespace fw = corvanta::fw;
using namespace std::chrono_literals;

namespace {

constexpr size_t kCap = 1 << 20;
constexpr size_t kConnections = 64;

// A server that admits POST /call/chan (and /call/chan?<call id>, run once while it runs, as the
// bridge does) from app://localhost and answers with the body's length and first bytes; a body
// "wait <ms>" is answered that much later, "big <n>" with n bytes, "twice" twice.
struct Endpoint {
    struct Setup {
        std::chrono::milliseconds idle = 300ms;
        std::chrono::milliseconds head_time = 10s;
        size_t cap = kCap;
        size_t in_flight = 2 * kCap;
        std::chrono::milliseconds stall = 2s;
    };
    std::atomic<size_t> calls{0};
    std::atomic<size_t> runs{0};
    fw::RunningCalls running;
    std::unique_ptr<fw::LoopbackServer> server;
    explicit Endpoint(Setup setup) {
        fw::LoopbackServer::Options o;
        o.allowed_origin = "app://localhost";
        o.max_body = setup.cap;
        o.max_in_flight = setup.in_flight;
        o.max_connections = kConnections;
        o.idle = setup.idle;
        o.head_time = setup.head_time;
        o.stall = setup.stall;
        o.admit = [](const fw::LoopbackServer::Head& h) -> std::optional<fw::LoopbackServer::Answer> {
            const bool ours = h.path == "/call/chan" || h.path.rfind("/call/chan?", 0) == 0;
            if (h.method == "POST" && ours && h.origin == std::string("app://localhost")) return std::nullopt;
            return fw::LoopbackServer::Answer::text(403, "{\"refused\":true}");
        };
        o.too_large = fw::LoopbackServer::Answer::text(413, "{\"too_large\":true}");
        o.handler = [this](fw::LoopbackServer::Request r, fw::LoopbackServer::Respond respond) {
            ++calls;
            if (r.head.path.find('?') != std::string::npos) {
                auto run = running.start(r.head.path, std::move(respond));
                if (!run) return;
                respond = std::move(*run);
            }
            ++runs;
            // Answered from another thread, as a worker does.
            std::thread([body = r.body.substr(0, 32), n = r.body.size(), respond] {
                if (body.rfind("wait ", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(body.substr(5))));
                if (body.rfind("big ", 0) == 0) return respond(fw::LoopbackServer::Answer::text(200, std::string(std::stoul(body.substr(4)), 'b')));
                if (body == "twice") {
                    respond(fw::LoopbackServer::Answer::text(200, "first"));
                    return respond(fw::LoopbackServer::Answer::text(200, "second"));
                }
                respond(fw::LoopbackServer::Answer::text(200, std::to_string(n) + ":" + body.substr(0, 8)));
            }).detach();
        };
        server = fw::LoopbackServer::start(std::move(o));
    }
    explicit Endpoint(std::chrono::milliseconds idle = 300ms) : Endpoint(Setup{idle}) {}
};

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Waits up to `limit` for readable data or the peer's end.
bool readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

struct Response {
    int status = 0;  // 0: closed without an answer
    std::string body;
    bool closed = false;  // the server ended the connection after it
};

// Reads one answer, then whether the server closed the connection.
Response read_response(int fd, std::chrono::milliseconds limit = 5s) {
    Response r;
    std::string in;
    size_t head_end = std::string::npos, want = 0;
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (head_end != std::string::npos && in.size() >= head_end + 4 + want) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms || !readable(fd, left)) return r;
        // No further than this answer: a second one on the same connection is the next call's.
        const size_t room = head_end == std::string::npos ? 1 : std::min(sizeof buf, head_end + 4 + want - in.size());
        ssize_t n = ::recv(fd, buf, room, 0);
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        in.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            r.status = std::stoi(in.substr(9, 3));
            auto cl = in.find("Content-Length: ");
            want = cl < head_end ? std::stoul(in.substr(cl + 16)) : 0;
        }
    }
    r.body = in.substr(head_end + 4, want);
    if (in.find("Connection: close") < head_end) {
        // The server drains and ends such a connection: wait for the end.
        while (readable(fd, 3000ms)) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                r.closed = true;
                break;
            }
        }
    }
    return r;
}

std::string request(std::string_view path, std::string_view headers) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n";
}
const std::string kPage = "Origin: app://localhost\r\n";

std::string call_bytes(const std::string& body, std::string_view path = "/call/chan") {
    return request(path, kPage + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

Response call(uint16_t port, const std::string& body) {
    int fd = connect_to(port);
    send_all(fd, call_bytes(body));
    auto r = read_response(fd);
    ::close(fd);
    return r;
}

// A call as the page makes it: sent again on a new connection when one closes unanswered, at
// most three times in all.
Response page_call(uint16_t port, const std::string& body) {
    Response r;
    for (int tries = 0; tries < 3 && r.status == 0; ++tries) r = call(port, body);
    return r;
}

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Waits up to `limit` for `done`.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

size_t resident_bytes() {
    std::ifstream f("/proc/self/statm");
    size_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(LoopbackServer, HostileRequests_RefusedOrClosedUnread_WhileCallsAnswer) {
    Endpoint ep;
    ASSERT_TRUE(ep.server);
    const uint16_t port = ep.server->port();
    struct Row {
        const char* name;
        std::string head;
        size_t body_bytes;  // sent after the head while the server takes them (zeros, or chunks)
        bool chunks;
        int status;  // 0: closed without an answer
    };
    const std::string strange = "Origin: http://127.0.0.1:8000\r\n";
    const std::vector<Row> rows = {
        {"4 GiB announced, no channel", request("/call/guess", "Content-Length: 4294967296\r\n"), 64u << 20, false, 403},
        {"1 GiB announced, another origin", request("/call/chan", strange + "Content-Length: 1073741824\r\n"), 64u << 20,
         false, 403},
        {"an endless chunked body, no channel", request("/call/guess", "Transfer-Encoding: chunked\r\n"), 64u << 20, true,
         403},
        {"Content-Length -1", request("/call/chan", kPage + "Content-Length: -1\r\n"), 64u << 20, false, 400},
        {"Content-Length 2^64+1", request("/call/chan", kPage + "Content-Length: 18446744073709551617\r\n"), 64u << 20,
         false, 400},
        {"two lengths", request("/call/chan", kPage + "Content-Length: 1\r\nContent-Length: 1\r\n"), 0, false, 400},
        {"a length and chunks", request("/call/chan", kPage + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 0,
         false, 400},
        {"headers with no end", "POST /call/chan HTTP/1.1\r\nX: " + std::string(64 << 10, 'a'), 0, false, 431},
        // Admitted, but larger than the cap: refused at the headers, or when the chunks pass it.
        {"past the cap announced", request("/call/chan", kPage + "Content-Length: 4294967296\r\n"), 64u << 20, false, 413},
        {"chunks past the cap", request("/call/chan", kPage + "Transfer-Encoding: chunked\r\n"), 64u << 20, true, 413},
    };
    const size_t before = resident_bytes();
    for (const auto& row : rows) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0) << row.name;
        const size_t calls = ep.calls;
        std::atomic<size_t> sent{0};
        std::thread sender([&] {
            if (!send_all(fd, row.head)) return;
            const std::string block = row.chunks ? "1000\r\n" + std::string(0x1000, '\0') + "\r\n" : std::string(1 << 16, '\0');
            while (sent < row.body_bytes && send_all(fd, block)) sent += block.size();
        });
        auto r = read_response(fd, 10s);
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_TRUE(r.closed) << row.name;
        // What the server reads of a refused body is a short drain, far below what is sent.
        if (row.body_bytes) {
            EXPECT_LT(sent.load(), row.body_bytes / 2) << row.name << ": the server kept reading";
        }
        EXPECT_EQ(ep.calls, calls) << row.name << ": reached the handler";
        auto ok = call(port, "{\"a\":1}");
        EXPECT_EQ(ok.status, 200) << "after " << row.name;
        EXPECT_EQ(ok.body, "7:{\"a\":1}") << "after " << row.name;
    }
    EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t(50) << 20);
}

TEST(LoopbackServer, IdleAndSurplusConnections_Closed_WhileCallsAnswer) {
    Endpoint ep;
    const uint16_t port = ep.server->port();
    // Waves of connections that never send: together 10,000. The surplus over the cap makes
    // room for newer ones at once, the rest go when idle; between them a call still answers.
    constexpr int kWaves = 20, kPerWave = 500;
    const size_t before = resident_bytes();
    int closed = 0;
    // A connection the page kept alive after a call is never what makes room.
    int kept = connect_to(port);
    auto on_kept = [&] {
        send_all(kept, request("/call/chan", kPage + "Content-Length: 1\r\n") + "k");
        return read_response(kept).body;
    };
    EXPECT_EQ(on_kept(), "1:k");
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<int> fds;
        for (int i = 0; i < kPerWave; ++i) {
            int fd = connect_to(port);
            ASSERT_GE(fd, 0) << "wave " << wave;
            fds.push_back(fd);
        }
        auto ok = call(port, "x");
        EXPECT_EQ(ok.body, "1:x") << "wave " << wave;
        if (wave == 0) {
            EXPECT_EQ(on_kept(), "1:k") << "after the first wave";
        }
        for (int fd : fds) {
            char c;
            if (readable(fd, 3000ms) && ::recv(fd, &c, 1, 0) <= 0) ++closed;
            ::close(fd);
        }
    }
    ::close(kept);
    EXPECT_EQ(closed, kWaves * kPerWave);
    EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t(50) << 20);
}

// A connection that sends `text` and is then left as it is.
int open_with(uint16_t port, std::string_view text) {
    int fd = connect_to(port);
    if (fd >= 0) send_all(fd, text);
    return fd;
}

TEST(LoopbackServer, RequestsOnTheirWay_OutlastAFlood) {
    for (const std::string flood_sends : {"", "P"}) {
        SCOPED_TRACE(flood_sends.empty() ? "a flood of silent connections" : "a flood of one-byte connections");
        Endpoint ep(10s);
        const uint16_t port = ep.server->port();
        // Bodies on their way when the flood comes: older than all of it, yet the flood makes
        // room for itself.
        const std::string head = request("/call/chan", kPage + "Content-Length: 20\r\n");
        std::vector<int> bodies;
        for (size_t i = 0; i < kConnections / 2; ++i) bodies.push_back(open_with(port, head + "0123456789"));
        std::this_thread::sleep_for(100ms);
        std::vector<int> flood;
        for (size_t i = 0; i < 2 * kConnections; ++i) flood.push_back(open_with(port, flood_sends));
        // A call sent whole in the middle of the flood.
        int whole = open_with(port, call_bytes("w"));
        for (size_t i = 0; i < 2 * kConnections; ++i) flood.push_back(open_with(port, flood_sends));
        EXPECT_EQ(read_response(whole).body, "1:w");
        for (size_t i = 0; i < bodies.size(); ++i) {
            send_all(bodies[i], "abcdefghij");
            EXPECT_EQ(read_response(bodies[i]).body, "20:01234567") << "body " << i;
        }
        for (int fd : flood) ::close(fd);
        for (int fd : bodies) ::close(fd);
        ::close(whole);
    }
}

TEST(LoopbackServer, AFloodFromAnyProcess_FailsNoneOfThePagesCalls) {
    Endpoint ep(10s);
    const uint16_t port = ep.server->port();
    // Two processes that open connections as fast as they can, each sending one byte and
    // holding the newest hundred open.
    std::atomic<bool> stop{false};
    std::atomic<size_t> opened{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 2; ++t) {
        flood.emplace_back([&] {
            std::deque<int> held;
            while (!stop) {
                int fd = open_with(port, "P");
                if (fd >= 0) {
                    held.push_back(fd);
                    ++opened;
                }
                if (held.size() > 100) {
                    ::close(held.front());
                    held.pop_front();
                }
            }
            for (int fd : held) ::close(fd);
        });
    }
    // The page meanwhile: bursts of eight calls at once.
    const std::string body(100000, 'y');
    size_t answered = 0;
    std::vector<std::string> failed;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        std::vector<Response> burst(8);
        std::vector<std::thread> calls;
        for (auto& r : burst) calls.emplace_back([&] { r = page_call(port, body); });
        for (auto& t : calls) t.join();
        for (const auto& r : burst) {
            if (r.status == 200 && r.body == "100000:yyyyyyyy") ++answered;
            else failed.push_back(std::to_string(r.status) + " " + r.body);
        }
    }
    stop = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(failed, std::vector<std::string>{});
    EXPECT_GT(answered, 0u);
    EXPECT_GT(opened.load(), 4 * kConnections) << "no flood";
}

TEST(LoopbackServer, ServedConnections_MakeRoomForThePagesCalls) {
    // As many as the endpoint keeps, each answered once and then kept alive silent, or
    // trickling a body.
    for (const bool trickles : {false, true}) {
        SCOPED_TRACE(trickles ? "trickling a body" : "kept alive");
        Endpoint ep(10s);
        const uint16_t port = ep.server->port();
        std::vector<int> held;
        for (size_t i = 0; i < kConnections; ++i) {
            held.push_back(open_with(port, call_bytes("s")));
            ASSERT_EQ(read_response(held.back()).body, "1:s");
            if (trickles) send_all(held.back(), request("/call/chan", kPage + "Content-Length: 100000\r\n"));
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (trickles && !stop) {
                for (int fd : held) send_all(fd, "t");
                std::this_thread::sleep_for(200ms);
            }
        });
        for (int round = 0; round < 6; ++round) {
            auto r = call(port, "x");
            EXPECT_EQ(r.status, 200) << "round " << round;
            EXPECT_EQ(r.body, "1:x") << "round " << round;
        }
        stop = true;
        trickle.join();
        for (int fd : held) ::close(fd);
    }
}

TEST(LoopbackServer, BodiesThatTrickle_GiveUpTheRoomTheyHold) {
    // The largest call trickling as the oldest body, a filler just short of the rest of the
    // budget beside it: a call that needs room waits the stall time, not theirs.
    constexpr size_t kMax = 256u << 20;
    Endpoint ep(Endpoint::Setup{10s, 10s, kMax, 2 * kMax});
    const uint16_t port = ep.server->port();
    const std::string block(1u << 20, '\0');
    auto announce = [&](size_t n) { return open_with(port, request("/call/chan", kPage + "Content-Length: " + std::to_string(n) + "\r\n")); };
    int lead = announce(kMax);
    send_all(lead, block);
    std::this_thread::sleep_for(100ms);
    int filler = announce(kMax);
    for (int i = 0; i < 255; ++i) send_all(filler, block);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            send_all(lead, "t");
            send_all(filler, "t");
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = call(port, std::string(2u << 20, 'c'));
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(2u << 20) + ":cccccccc");
    EXPECT_LT(took, 8s);
    for (int fd : {lead, filler}) {
        EXPECT_EQ(read_response(fd, 1s).status, 0);
        ::close(fd);
    }
}

TEST(LoopbackServer, BodiesShareTheRoomTheLargestCallLeaves) {
    // A stall time beyond the test: only the budget decides who reads.
    constexpr size_t kBig = 4u << 20;
    Endpoint ep(Endpoint::Setup{10s, 10s, kBig, 2 * kBig, 60s});
    const uint16_t port = ep.server->port();
    const std::string big(kBig, 'b');
    // Calls that ended give their room back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call(port, big).status, 200) << "call " << i;
    const std::string head = request("/call/chan", kPage + "Content-Length: " + std::to_string(kBig) + "\r\n");
    // The oldest body, held halfway: a second one has the rest of the budget, as large as the
    // largest call.
    int oldest = open_with(port, head + big.substr(0, kBig / 2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call(port, big).body, std::to_string(kBig) + ":bbbbbbbb");
    // Another takes that room but a byte: a call larger than a small one waits for room, unread;
    // a small one does not.
    int filler = open_with(port, head + big.substr(0, kBig - 1));
    std::this_thread::sleep_for(300ms);
    int waits = open_with(port, call_bytes(std::string(2u << 20, 'w')));
    EXPECT_FALSE(readable(waits, 500ms)) << "read past the budget";
    EXPECT_EQ(call(port, std::string(100000, 's')).body, "100000:ssssssss");
    // The oldest ends: its room goes to the others.
    send_all(oldest, big.substr(kBig / 2));
    EXPECT_EQ(read_response(oldest).body, std::to_string(kBig) + ":bbbbbbbb");
    EXPECT_EQ(read_response(waits).body, std::to_string(2u << 20) + ":wwwwwwww");
    send_all(filler, "b");
    EXPECT_EQ(read_response(filler).body, std::to_string(kBig) + ":bbbbbbbb");
    for (int fd : {oldest, filler, waits}) ::close(fd);
}

TEST(LoopbackServer, AConnectionEndsWithItsPeer_OrWhenItsCallIsSentAgain) {
    Endpoint ep(300ms);
    const uint16_t port = ep.server->port();
    const size_t before = open_descriptors();
    // Calls sent again while they run, as many as the endpoint keeps, in rounds: the sending
    // before is answered at once and ended, the resend takes the call's answer.
    std::vector<int> kept;
    for (int round = 0; round < 4; ++round) {
        std::vector<int> first, again;
        for (int i = 0; i < 16; ++i) {
            const std::string path = "/call/chan?r" + std::to_string(round) + "-" + std::to_string(i);
            first.push_back(open_with(port, call_bytes("wait 200", path)));
            std::this_thread::sleep_for(2ms);
            again.push_back(open_with(port, call_bytes("wait 200", path)));
        }
        for (int i = 0; i < 16; ++i) {
            auto a = read_response(first[i], 2s);
            EXPECT_EQ(a.status, 409) << "round " << round << ", call " << i;
            EXPECT_TRUE(a.closed) << "round " << round << ", call " << i;
            EXPECT_EQ(read_response(again[i]).body, "8:wait 200") << "round " << round << ", call " << i;
        }
        kept.insert(kept.end(), first.begin(), first.end());
        kept.insert(kept.end(), again.begin(), again.end());
    }
    EXPECT_EQ(ep.runs, 64u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(call(port, "x").body, "1:x") << "call " << i;
    for (int fd : kept) ::close(fd);
    EXPECT_TRUE(within(3s, [&] { return open_descriptors() <= before; })) << open_descriptors() << " open, " << before << " before";
    // Calls whose clients went while they run: their connections go at once, not when they answer.
    for (size_t i = 0; i < kConnections; ++i) ::close(open_with(port, call_bytes("wait 3000")));
    EXPECT_TRUE(within(1s, [&] { return ep.calls == 64u + 64u + 6u + kConnections; }));
    EXPECT_TRUE(within(1s, [&] { return open_descriptors() <= before; })) << open_descriptors() << " open, " << before << " before";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(call(port, "y").body, "1:y") << "call " << i;
}

TEST(LoopbackServer, PastTheConnectionsKept_ANewcomerIsClosedUnrun_WhileCallsRun) {
    Endpoint ep(10s);
    const uint16_t port = ep.server->port();
    std::vector<int> running;
    for (size_t i = 0; i < kConnections; ++i) running.push_back(open_with(port, call_bytes("wait 1000")));
    ASSERT_TRUE(within(1s, [&] { return ep.calls == kConnections; }));
    auto late = call(port, "late");
    EXPECT_EQ(late.status, 0);
    EXPECT_TRUE(late.closed);
    EXPECT_EQ(ep.calls, kConnections);
    for (size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(read_response(running[i]).body, "9:wait 100") << "call " << i;
        ::close(running[i]);
    }
}

TEST(LoopbackServer, WellFormedBodies_ReadWhole) {
    Endpoint ep;
    const uint16_t port = ep.server->port();
    auto chunked = [](const std::vector<std::string>& parts) {
        std::string b;
        for (const auto& p : parts) {
            char len[32];
            std::snprintf(len, sizeof len, "%zx;ext=1\r\n", p.size());
            b += len + p + "\r\n";
        }
        return b + "0\r\nTrailer: x\r\n\r\n";
    };
    struct Row {
        const char* name;
        std::string bytes;  // what the client sends
        std::vector<Response> want;
    };
    const std::string cap(kCap, 'c');
    const std::vector<Row> rows = {
        {"empty", request("/call/chan", kPage), {{200, "0:"}}},
        {"exactly the cap", request("/call/chan", kPage + "Content-Length: " + std::to_string(kCap) + "\r\n") + cap,
         {{200, std::to_string(kCap) + ":cccccccc"}}},
        {"one past the cap", request("/call/chan", kPage + "Content-Length: " + std::to_string(kCap + 1) + "\r\n"),
         {{413, "{\"too_large\":true}"}}},
        {"chunks up to the cap",
         request("/call/chan", kPage + "Transfer-Encoding: chunked\r\n") + chunked({"ab", std::string(kCap - 2, 'd')}),
         {{200, std::to_string(kCap) + ":abdddddd"}}},
        {"chunks one past the cap",
         request("/call/chan", kPage + "Transfer-Encoding: chunked\r\n") + chunked({"ab", std::string(kCap - 1, 'd')}),
         {{413, "{\"too_large\":true}"}}},
        {"two calls on one connection, the second sent before the first is answered",
         request("/call/chan", kPage + "Content-Length: 2\r\n") + "hi" +
             request("/call/chan", kPage + "Transfer-Encoding: chunked\r\n") + chunked({"you"}),
         {{200, "2:hi"}, {200, "3:you"}}},
        {"a second answer to one call is dropped", call_bytes("twice") + call_bytes("x"), {{200, "first"}, {200, "1:x"}}},
    };
    for (const auto& row : rows) {
        int fd = connect_to(port);
        std::thread sender([&] { send_all(fd, row.bytes); });
        for (const auto& want : row.want) {
            auto r = read_response(fd);
            EXPECT_EQ(r.status, want.status) << row.name;
            EXPECT_EQ(r.body, want.body) << row.name;
        }
        sender.join();
        ::close(fd);
    }
}

TEST(LoopbackServer, Framing_AnsweredAsHttp11Says_AtOnce) {
    // Idle and head time far beyond the wait: every answer here comes from the framing itself.
    Endpoint ep(Endpoint::Setup{10s, 10s});
    const uint16_t port = ep.server->port();
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        bool closed;
    };
    const std::string chunked = request("/call/chan", kPage + "Transfer-Encoding: chunked\r\n");
    const std::vector<Row> rows = {
        {"LF-only lines", "POST /call/chan HTTP/1.1\nHost: h\nOrigin: app://localhost\nContent-Length: 1\n\nx", 400, true},
        {"a complete head over 16 KiB", request("/call/chan", kPage + "X: " + std::string(17 << 10, 'a') + "\r\n"), 431,
         true},
        {"HTTP/2.0", "POST /call/chan HTTP/2.0\r\nHost: h\r\n\r\n", 400, true},
        {"an unknown coding", request("/call/chan", kPage + "Transfer-Encoding: gzip\r\n"), 501, true},
        {"a chunk-size line with no end", chunked + std::string(4096, '1'), 400, true},
        {"no CRLF after a chunk's data", chunked + "1\r\nxy", 400, true},
        {"trailers with no end", chunked + "0\r\n" + std::string(64, 'T') + ": " + std::string(4096, 'a'), 400, true},
        {"header names in any case", request("/call/chan", "origin: app://localhost\r\ncontent-LENGTH: 1\r\n") + "x", 200,
         false},
        {"HTTP/1.0", "POST /call/chan HTTP/1.0\r\nOrigin: app://localhost\r\nContent-Length: 1\r\n\r\nx", 200, true},
        {"Connection: close", request("/call/chan", kPage + "Connection: close\r\nContent-Length: 1\r\n") + "x", 200, true},
    };
    for (const auto& row : rows) {
        int fd = connect_to(port);
        ASSERT_TRUE(send_all(fd, row.bytes)) << row.name;
        auto r = read_response(fd, 2s);
        EXPECT_EQ(r.status, row.status) << row.name;
        if (row.status == 200) {
            EXPECT_EQ(r.body, "1:x") << row.name;
        }
        if (!row.closed) {
            // Still open: the connection carries a second call.
            EXPECT_FALSE(readable(fd, 100ms)) << row.name;
            send_all(fd, request("/call/chan", kPage + "Content-Length: 1\r\n") + "y");
            EXPECT_EQ(read_response(fd, 2s).body, "1:y") << row.name;
        } else {
            EXPECT_TRUE(r.closed) << row.name;
        }
        ::close(fd);
    }
}

TEST(LoopbackServer, AHeadSentByteByByte_ClosedAtItsTimeLimit) {
    // A byte well within the idle time, again and again: only the head's time limit ends it.
    Endpoint ep(Endpoint::Setup{500ms, 1s});
    int fd = connect_to(ep.server->port());
    const std::string head = request("/call/chan", kPage + "X-Pad: " + std::string(60, 'p') + "\r\nContent-Length: 1\r\n") + "x";
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (char c : head) {
        if (!send_all(fd, std::string(1, c)) || readable(fd, 100ms)) {
            closed = true;
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed) << "the whole head went through";
    EXPECT_EQ(read_response(fd, 1s).status, 0);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(ep.calls, 0u);
    ::close(fd);
}

TEST(LoopbackServer, BodiesTakeMemoryAsTheyArrive_AndWaitForRoomUnclosed) {
    {
        // Four heads announcing the largest body, no body byte: nothing is taken for them.
        Endpoint ep(Endpoint::Setup{10s, 10s, 256u << 20, 512u << 20});
        const size_t before = resident_bytes();
        std::vector<int> fds;
        for (int i = 0; i < 4; ++i) {
            fds.push_back(connect_to(ep.server->port()));
            send_all(fds.back(), request("/call/chan", kPage + "Content-Length: " + std::to_string(256u << 20) + "\r\n"));
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t(100) << 20);
        for (int fd : fds) ::close(fd);
    }
    // Eight bodies of the cap, their last bytes sent one by one well within the idle time: the
    // bodies being read hold no more than their budget (the oldest the cap, the others the rest
    // together), and those with no room wait unread for longer than the idle time, neither
    // refused nor closed; then all answer. (The tails trickle for longer than the stall time of
    // a body that holds room another waits for: it is put beyond the test.)
    constexpr size_t kBig = 16u << 20, kTail = 64;
    Endpoint ep(Endpoint::Setup{300ms, 10s, kBig, 2 * kBig, 60s});
    const std::string zeros(kBig, '\0');
    const size_t before = resident_bytes();
    std::atomic<bool> finish{false};
    std::atomic<size_t> sent{0};  // senders whose body, but for its tail, the server has taken
    std::vector<Response> answers(8);
    std::vector<std::thread> senders;
    for (size_t i = 0; i < answers.size(); ++i) {
        senders.emplace_back([&, i] {
            int fd = connect_to(ep.server->port());
            send_all(fd, request("/call/chan", kPage + "Content-Length: " + std::to_string(kBig) + "\r\n"));
            std::string_view rest(zeros);
            send_all(fd, rest.substr(0, kBig - kTail));
            ++sent;
            rest.remove_prefix(kBig - kTail);
            for (; !finish && rest.size() > 1; rest.remove_prefix(1)) {
                send_all(fd, rest.substr(0, 1));
                std::this_thread::sleep_for(50ms);
            }
            send_all(fd, rest);
            answers[i] = read_response(fd, 30s);
            ::close(fd);
        });
    }
    // Long enough for every body to arrive but for its tail, were there no budget.
    for (int i = 0; i < 100 && sent < answers.size(); ++i) std::this_thread::sleep_for(50ms);
    const size_t grown = resident_bytes() - std::min(before, resident_bytes());
    finish = true;
    for (auto& t : senders) t.join();
#if !defined(CORVANTA_TEST_ASAN)  // the sanitizer's allocator holds freed blocks back on purpose
    EXPECT_LT(grown, 5 * kBig) << "bodies being read took more than their budget";
#else
    (void)grown;
#endif
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 200) << "body " << i;
        EXPECT_EQ(answers[i].body.substr(0, answers[i].body.find(':')), std::to_string(kBig)) << "body " << i;
    }
}

TEST(LoopbackServer, ConnectionsHeldMidBody_DoNotShutANewCallOut) {
    Endpoint ep(10s);
    const uint16_t port = ep.server->port();
    std::vector<int> held;
    for (size_t i = 0; i < kConnections; ++i) {
        held.push_back(connect_to(port));
        send_all(held.back(), request("/call/chan", kPage + "Content-Length: 1000\r\n") + "0123456789");
    }
    std::this_thread::sleep_for(100ms);
    for (int round = 0; round < 3; ++round) {
        auto r = call(port, "x");
        EXPECT_EQ(r.status, 200) << "round " << round;
        EXPECT_EQ(r.body, "1:x") << "round " << round;
    }
    for (int fd : held) ::close(fd);
}

TEST(LoopbackServer, NotIdle_WhileItsCallRunsOrItsAnswerWaitsToBeRead) {
    Endpoint ep(300ms);
    const uint16_t port = ep.server->port();
    auto r = call(port, "wait 1000");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "9:wait 100");
    // A large answer the client leaves unread for longer than the idle time.
    int fd = connect_to(port);
    const std::string ask = "big " + std::to_string(32u << 20);
    send_all(fd, request("/call/chan", kPage + "Content-Length: " + std::to_string(ask.size()) + "\r\n") + ask);
    std::this_thread::sleep_for(1200ms);
    auto big = read_response(fd, 10s);
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body.size(), size_t(32) << 20);
    ::close(fd);
}

}  // namespace
