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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/loopback_server.h"

namespace fw = corvanta::fw;
using namespace std::chrono_literals;

namespace {

constexpr size_t kCap = 1 << 20;
constexpr size_t kConnections = 64;

// A server that admits POST /call/chan from app://localhost and answers with the body's length.
struct Endpoint {
    std::atomic<size_t> calls{0};
    std::unique_ptr<fw::LoopbackServer> server;
    explicit Endpoint(std::chrono::milliseconds idle = 300ms) {
        fw::LoopbackServer::Options o;
        o.allowed_origin = "app://localhost";
        o.max_body = kCap;
        o.max_connections = kConnections;
        o.idle = idle;
        o.admit = [](const fw::LoopbackServer::Head& h) -> std::optional<fw::LoopbackServer::Answer> {
            if (h.method == "POST" && h.path == "/call/chan" && h.origin == std::string("app://localhost"))
                return std::nullopt;
            return fw::LoopbackServer::Answer::text(403, "{\"refused\":true}");
        };
        o.too_large = fw::LoopbackServer::Answer::text(413, "{\"too_large\":true}");
        o.handler = [this](fw::LoopbackServer::Request r, fw::LoopbackServer::Respond respond) {
            ++calls;
            // Answered from another thread, as a worker does.
            std::thread([n = r.body.size(), first = r.body.substr(0, 8), respond] {
                respond(fw::LoopbackServer::Answer::text(200, std::to_string(n) + ":" + first));
            }).detach();
        };
        server = fw::LoopbackServer::start(std::move(o));
    }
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

Response call(uint16_t port, const std::string& body) {
    int fd = connect_to(port);
    send_all(fd, request("/call/chan", kPage + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
    auto r = read_response(fd);
    ::close(fd);
    return r;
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

TEST(LoopbackServer, AStartedRequestOutlastsAFloodOfSilentConnections) {
    Endpoint ep(10s);
    const uint16_t port = ep.server->port();
    // The page's connection has sent the first bytes of its head when the flood comes; it is the
    // oldest of all, yet the silent ones make room for each other.
    int started = connect_to(port);
    const std::string whole = request("/call/chan", kPage + "Content-Length: 1\r\n") + "s";
    ASSERT_TRUE(send_all(started, whole.substr(0, 10)));
    std::this_thread::sleep_for(50ms);
    std::vector<int> flood;
    for (size_t i = 0; i < 4 * kConnections; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
    }
    ASSERT_TRUE(send_all(started, whole.substr(10)));
    EXPECT_EQ(read_response(started).body, "1:s");
    ::close(started);
    for (int fd : flood) ::close(fd);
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

}  // namespace
