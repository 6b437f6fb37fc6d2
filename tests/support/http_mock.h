/*
 * One thread takes connections on a loopback port and handles them one after another: read a
 * request, record it, ask the Responder for a reply, write it, close. A connection carries at most
 * one request. Tests point their client at base(), build replies with reply_bytes or by hand, and
 * later look at requests() or split one with parse_form. The request list is guarded by a mutex;
 * the stop flag and connection count are atomics.
 */
#pragma once
// A loopback HTTP server for tests that sees every request byte for byte and answers with
// whatever bytes a test scripts, so cut bodies, stalls and odd heads are easy to stage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

struct RawRequest {
    std::string head;  // request line and header lines, as received
    std::string body;
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct RawReply {
    std::string bytes;                   // written as they are, then the connection is closed
    std::chrono::milliseconds delay{0};  // before anything is written
    std::chrono::milliseconds hold{0};   // after writing, before closing
};

inline std::string reply_bytes(int status, const std::string& body, const std::string& type = "application/json",
                               const std::string& extra_headers = "") {
    // A non-empty extra_headers must end in CRLF, since the blank line that closes the head
    // follows it directly.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers +
           "\r\n" + body;
}

class MockServer {
public:
    using Responder = std::function<RawReply(const RawRequest&)>;

    explicit MockServer(Responder r) : responder_(std::move(r)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname reads back below.
        a.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket already listens and port_ is set; a client connecting
        // before the first poll waits in the backlog.
        thread_ = std::thread([this] { loop(); });
    }
    // An idle loop notices stop_ within about 50 ms, but the join also waits for a running reply
    // with its delay and hold. The socket is closed only after the join, so the loop never polls a
    // closed descriptor.
    ~MockServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    std::vector<RawRequest> requests() {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Counted before reading, so a connection that never sends a full head shows up here
            // but not in requests().
            ++connections_;
            serve(c);
            ::close(c);
        }
    }
    bool read_more(int c, std::string& buf) {
        pollfd p{c, POLLIN, 0};
        // Five seconds without data, a closed peer and an error all end the same way: false.
        if (::poll(&p, 1, 5000) <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }
    void serve(int c) {
        std::string buf;
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(c, buf)) return;
        RawRequest r;
        // Keeps the last header's CRLF, so every line in head ends with one and the header loop
        // below always finds its eol. Bytes after the blank line stay in buf as the start of the
        // body.
        r.head = buf.substr(0, end + 2);
        buf.erase(0, end + 4);
        // For "POST /v1 HTTP/1.1", sp1 is 4 and sp2 is 8, so the method is "POST" and the path is
        // the 3 characters from 5, "/v1".
        size_t sp1 = r.head.find(' '), sp2 = r.head.find(' ', sp1 + 1);
        r.method = r.head.substr(0, sp1);
        r.path = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = r.head.find("\r\n") + 2;
        while (pos < r.head.size()) {
            size_t eol = r.head.find("\r\n", pos);
            std::string line = r.head.substr(pos, eol - pos);
            pos = eol + 2;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // A repeated header keeps its last value here; head still holds them all.
            r.headers[name] = line.substr(v);
        }
        // Without a Content-Length the body is recorded as empty.
        size_t want = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        // A body cut short is still recorded and answered, with the bytes that came.
        while (buf.size() < want)
            if (!read_more(c, buf)) break;
        r.body = buf.substr(0, want);
        {
            // Recorded before the reply is made, so a test that has its answer finds the request
            // in the list. The lock ends with this block, which lets a responder call requests()
            // itself.
            std::lock_guard<std::mutex> l(m_);
            requests_.push_back(r);
        }
        // Runs on the server thread, so state a responder shares with the test needs its own
        // guarding.
        RawReply reply = responder_(r);
        if (reply.delay.count()) std::this_thread::sleep_for(reply.delay);
        size_t off = 0;
        while (off < reply.bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error instead of a SIGPIPE that would end the test process.
            ssize_t n = ::send(c, reply.bytes.data() + off, reply.bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        if (reply.hold.count()) std::this_thread::sleep_for(reply.hold);
    }

    Responder responder_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex m_;
    std::vector<RawRequest> requests_;
};

// One part of a received multipart/form-data body.
struct FormPart {
    std::string headers;  // the part's header lines
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
};

inline std::string header_param(const std::string& headers, const std::string& key) {
    auto p = headers.find(key + "=\"");
    if (p == std::string::npos) return {};
    p += key.size() + 2;
    return headers.substr(p, headers.find('"', p) - p);
}

inline std::vector<FormPart> parse_form(const RawRequest& r) {
    std::vector<FormPart> parts;
    auto type = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
    auto b = type.find("boundary=");
    if (b == std::string::npos) return parts;
    // The boundary is all that follows "boundary=" (9 characters): "boundary=abc" gives the
    // delimiter "--abc".
    const std::string delim = "--" + type.substr(b + 9);
    size_t pos = r.body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        // Two dashes after the delimiter mark the end of the form.
        if (r.body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF after the delimiter
        size_t head_end = r.body.find("\r\n\r\n", pos);
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with it and stays out of the part's data.
        size_t next = r.body.find("\r\n" + delim, head_end);
        // A part without its blank line or following delimiter is dropped; earlier parts are still
        // returned.
        if (head_end == std::string::npos || next == std::string::npos) break;
        FormPart p;
        p.headers = r.body.substr(pos, head_end - pos);
        p.name = header_param(p.headers, "name");
        p.filename = header_param(p.headers, "filename");
        auto ct = p.headers.find("Content-Type: ");
        if (ct != std::string::npos) p.content_type = p.headers.substr(ct + 14, p.headers.find("\r\n", ct) - ct - 14);
        p.data = r.body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(p));
        // Steps over that CRLF, so pos is at a delimiter again, as the top of the loop expects.
        pos = next + 2;
    }
    return parts;
}

}  // namespace corvanta::testing
