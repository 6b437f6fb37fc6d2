#pragma once
// An HTTP/1.1 endpoint on 127.0.0.1 (an ephemeral port) served by a thread of its own: request
// and answer bodies go between the page's network process and this thread over a socket, so the
// GUI thread never copies or converts them.
//
// A request is judged at its headers: one refused there is answered without its body being read,
// and a body is read only up to `max_body`. A body takes memory as its bytes arrive, and the
// bodies being read share `max_in_flight`: the oldest always has room for the largest, the others
// share the rest and wait, unread, when it is taken; while one waits, a body that takes in less
// than 64 KiB in `stall` gives its room up and is closed. A head must be complete within
// `head_time`; a connection that sends nothing for `idle` is closed unless a call of its own is
// running or being answered, one whose peer has gone is closed at once, and past
// `max_connections` one that carries no call makes room.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/http_request_parser.h"

namespace corvanta::fw {

class LoopbackServer {
public:
    using Head = RequestHead;
    struct Request {
        Head head;
        std::string body;
    };
    struct Answer {
        int status = 200;
        std::string content_type = "application/json";
        // Written one after the other; `keep` holds what they point into.
        std::vector<std::string_view> pieces;
        std::shared_ptr<const void> keep;
        bool close = false;  // the connection ends after it
        static Answer text(int status, std::string body, std::string content_type = "application/json");
        size_t size() const;
    };
    // Sends the answer from any thread, at most once; one whose client has gone is dropped.
    using Respond = std::function<void(Answer)>;
    struct Options {
        std::string allowed_origin;  // the only origin that may read an answer
        size_t max_body = 0;
        size_t max_in_flight = 0;  // at least `max_body`
        size_t max_connections = 64;
        std::chrono::milliseconds idle{10000};
        std::chrono::milliseconds head_time{10000};
        std::chrono::milliseconds stall{2000};
        // On the server's thread, at the headers: an answer refuses the request unread.
        std::function<std::optional<Answer>(const Head&)> admit;
        Answer too_large;  // for a chunked body that grows past `max_body`
        // On the server's thread; it answers through the Respond, then or later.
        std::function<void(Request, Respond)> handler;
    };

    // Null when no socket could be had; the reason is logged.
    static std::unique_ptr<LoopbackServer> start(Options options);
    ~LoopbackServer();
    uint16_t port() const { return port_; }

    struct State;

private:
    LoopbackServer() = default;
    std::shared_ptr<State> state_;
    uint16_t port_ = 0;
};

}  // namespace corvanta::fw
