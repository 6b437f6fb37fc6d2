#pragma once
// An HTTP endpoint on 127.0.0.1 (an ephemeral port) served by a thread of its own: request and
// answer bodies go between the page's network process and this thread over a socket, so the
// GTK thread never copies or converts them.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::fw::gtk {

class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::optional<std::string> origin;  // the Origin header; none when absent
        std::shared_ptr<GBytes> body_bytes;
        std::string_view body() const;
    };
    // Sends the answer from any thread, at most once; one whose client has gone is dropped.
    using Respond = std::function<void(std::string json)>;
    // Runs on the server's thread; it answers through `respond`, then or later.
    using Handler = std::function<void(Request, Respond)>;

    // Null when no socket could be had; the reason is logged.
    static std::unique_ptr<LoopbackServer> start(std::string allowed_origin, Handler handler);
    ~LoopbackServer();
    uint16_t port() const { return port_; }

    struct State;

private:
    LoopbackServer() = default;
    std::shared_ptr<State> state_;
    uint16_t port_ = 0;
};

}  // namespace corvanta::fw::gtk
