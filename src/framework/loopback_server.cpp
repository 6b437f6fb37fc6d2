#include "framework/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "framework/log.h"
#include "utils/http_status.h"

namespace corvanta::fw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBlock = 64 * 1024;
// What one connection may read in a turn of the loop before the others get theirs.
constexpr size_t kTurnBytes = 1 << 20;
constexpr size_t kSmallBody = 1 << 20;
// A refused request's body is read and thrown away for a moment, so that the client sees the
// answer instead of a reset; never for long and never much of it: past the bytes the socket is
// left unread until the moment is over.
constexpr auto kDrainFor = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 16u << 20;
// Out of descriptors: the listening socket rests instead of waking the loop at once again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

enum class Phase { Head, Body, Waiting, Writing, Draining };

struct Conn {
    int fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point last;
    Clock::time_point head_until;  // from the head's first byte
    std::string in;  // bytes read after a request's end, for the next one
    bool served = false;  // has carried an admitted request: the page's, kept alive
    bool close_after = false;  // HTTP/1.0, "Connection: close", or a refusal
    bool body_unread = false;  // the refusal left a body in the socket
    bool paused = false;  // its body waits for room among the bodies in flight
    bool call_answer = false;  // what it writes answers an admitted call
    HttpRequestParser parser;
    LoopbackServer::Head head;
    std::string body;
    uint64_t body_seq = 0;  // the order bodies began in
    std::string out_head;
    LoopbackServer::Answer answer;
    size_t written = 0;
    size_t drained = 0;
    bool drain_full = false;
    Clock::time_point drain_until;
};

// Whether bytes wait in the socket: such a connection is not idle, only not yet read.
bool has_input(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

LoopbackServer::Answer LoopbackServer::Answer::text(int status, std::string body, std::string content_type) {
    Answer a;
    a.status = status;
    a.content_type = std::move(content_type);
    auto keep = std::make_shared<const std::string>(std::move(body));
    a.pieces = {std::string_view(*keep)};
    a.keep = std::move(keep);
    return a;
}

size_t LoopbackServer::Answer::size() const {
    size_t n = 0;
    for (auto p : pieces) n += p.size();
    return n;
}

struct LoopbackServer::State {
    Options opts;
    std::weak_ptr<State> self;
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread thread;

    std::mutex m;  // guards `stop` and `answers`
    bool stop = false;
    std::vector<std::pair<uint64_t, Answer>> answers;

    // The loop's own.
    std::map<uint64_t, Conn> conns;
    uint64_t next_id = 1;
    uint64_t next_body = 1;
    size_t held = 0;  // bytes of the bodies being read
    Clock::time_point accept_after{};
    std::vector<char> block = std::vector<char>(kReadBlock);

    ~State() {
        for (auto& [id, c] : conns) ::close(c.fd);
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        uint64_t one = 1;
        ssize_t r = ::write(wake_fd, &one, sizeof one);
        (void)r;
    }

    void run();
    void accept_all(Clock::time_point now);
    void release_body(Conn& c) {
        if (c.phase == Phase::Body) held -= c.body.size();
        std::string().swap(c.body);
    }
    void close_conn(uint64_t id) {
        auto it = conns.find(id);
        if (it == conns.end()) return;
        release_body(it->second);
        ::close(it->second.fd);
        conns.erase(it);
    }
    bool may_read(uint64_t id) const;
    Clock::time_point due(Conn& c) const;
    // False when the connection went.
    bool on_readable(uint64_t id, Conn& c, Clock::time_point now);
    void feed(uint64_t id, Conn& c, std::string_view bytes, Clock::time_point now);
    void on_head(Conn& c);
    void dispatch(uint64_t id, Conn& c);
    void refuse(Conn& c, Answer a, bool body_unread);
    void begin_write(Conn& c, Answer a);
    bool on_writable(uint64_t id, Conn& c, Clock::time_point now);
    void take_answers();
};

// The oldest body being read may always take its next block: it never passes `max_body`, for
// which the budget keeps room. The others share what is left, but for small ones, which never
// wait behind large ones (64 connections hold 64 MiB of them at most).
bool LoopbackServer::State::may_read(uint64_t id) const {
    auto self = conns.find(id);
    if (self != conns.end() && self->second.head.length && *self->second.head.length <= kSmallBody) return true;
    uint64_t lead = 0, first = UINT64_MAX;
    size_t lead_bytes = 0;
    for (const auto& [oid, o] : conns) {
        if (o.phase == Phase::Body && o.body_seq < first) {
            first = o.body_seq;
            lead = oid;
            lead_bytes = o.body.size();
        }
    }
    if (id == lead) return true;
    const size_t shared = opts.max_in_flight - std::min(opts.max_in_flight, opts.max_body);
    return held - lead_bytes + kReadBlock <= shared;
}

void LoopbackServer::State::accept_all(Clock::time_point now) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_after = now + kAcceptPause;
            return;
        }
        if (conns.size() >= opts.max_connections) {
            // Room goes to the newcomer at the cost of a connection that carries no call yet:
            // one being drained first, then a silent one, then one whose head has begun, then
            // one in the middle of its body (requests on their way outlast a flood of silent
            // connections, and slow bodies cannot shut new ones out); the longest idle of its
            // kind. Connections the page kept alive, and calls running or answered, stay.
            auto rank = [](const Conn& o) {
                return o.phase == Phase::Draining ? 0 : o.phase == Phase::Body ? 3 : o.parser.started() ? 2 : 1;
            };
            auto victim = conns.end();
            for (auto it = conns.begin(); it != conns.end(); ++it) {
                const Conn& o = it->second;
                const bool open = (o.phase == Phase::Head || o.phase == Phase::Body) && !o.served;
                if (!open && o.phase != Phase::Draining) continue;
                if (victim == conns.end() || rank(o) < rank(victim->second) ||
                    (rank(o) == rank(victim->second) && o.last < victim->second.last))
                    victim = it;
            }
            if (victim == conns.end()) {
                ::close(fd);
                continue;
            }
            close_conn(victim->first);
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Conn c;
        c.fd = fd;
        c.last = now;
        conns.emplace(next_id++, std::move(c));
    }
}

void LoopbackServer::State::refuse(Conn& c, Answer a, bool body_unread) {
    release_body(c);
    c.close_after = true;
    c.body_unread = body_unread;
    std::string().swap(c.in);
    begin_write(c, std::move(a));
}

void LoopbackServer::State::begin_write(Conn& c, Answer a) {
    c.answer = std::move(a);
    c.out_head = "HTTP/1.1 " + std::to_string(c.answer.status) + " " + http::reason_phrase(c.answer.status) +
                 "\r\nContent-Type: " + c.answer.content_type + "\r\nContent-Length: " +
                 std::to_string(c.answer.size()) + "\r\nCache-Control: no-store\r\n";
    // Only the app's own pages may read an answer; others get the refusal but cannot read it.
    if (!opts.allowed_origin.empty()) c.out_head += "Access-Control-Allow-Origin: " + opts.allowed_origin + "\r\n";
    if (c.close_after) c.out_head += "Connection: close\r\n";
    c.out_head += "\r\n";
    c.written = 0;
    c.phase = Phase::Writing;
}

void LoopbackServer::State::on_head(Conn& c) {
    c.head = c.parser.take_head();
    c.close_after = c.head.close;
    const bool body_follows = !c.head.length || *c.head.length > 0;
    if (opts.admit) {
        if (auto refusal = opts.admit(c.head)) return refuse(c, std::move(*refusal), body_follows);
    }
    if (c.head.length && *c.head.length > opts.max_body) return refuse(c, opts.too_large, true);
    if (c.head.expect_continue && body_follows) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        ssize_t r = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        (void)r;
    }
    c.phase = Phase::Body;
    c.body_seq = next_body++;
    c.body.clear();
}

// Takes bytes that arrived: they go to the parser while a request is being read, and wait in
// `in` for the next request while one is being answered.
void LoopbackServer::State::feed(uint64_t id, Conn& c, std::string_view bytes, Clock::time_point now) {
    for (;;) {
        if (c.phase != Phase::Head && c.phase != Phase::Body) {
            if (c.phase == Phase::Waiting) c.in.append(bytes);
            return;
        }
        if (c.phase == Phase::Head && !c.parser.started() && !bytes.empty()) c.head_until = now + opts.head_time;
        auto step = c.parser.next(bytes);
        bytes.remove_prefix(step.used);
        switch (step.event) {
            case HttpRequestParser::Event::More: return;
            case HttpRequestParser::Event::Fail:
                refuse(c, Answer::text(step.status, "", "text/plain"), true);
                return;
            case HttpRequestParser::Event::Head: on_head(c); break;
            case HttpRequestParser::Event::Data: {
                if (step.data.size() > opts.max_body - c.body.size()) {
                    refuse(c, opts.too_large, true);
                    return;
                }
                // Grown as the bytes come, never past what was announced; in steps of four
                // times what came, so that a large body is copied little on its way (what is
                // reserved and not yet written takes no memory).
                const size_t need = c.body.size() + step.data.size();
                if (need > c.body.capacity()) {
                    size_t room = std::max(need * 4, kReadBlock);
                    room = std::min<size_t>(room, c.head.length ? *c.head.length : opts.max_body);
                    c.body.reserve(std::max(room, need));
                }
                c.body.append(step.data);
                held += step.data.size();
                break;
            }
            case HttpRequestParser::Event::End: dispatch(id, c); break;
        }
    }
}

void LoopbackServer::State::dispatch(uint64_t id, Conn& c) {
    held -= c.body.size();
    c.phase = Phase::Waiting;
    c.served = true;
    c.parser.reset();
    Request req{std::move(c.head), std::move(c.body)};
    c.head = {};
    c.body = {};
    // The Respond must not keep the state: the server's end releases it.
    auto respond = [weak = self, id](Answer a) {
        auto st = weak.lock();
        if (!st) return;
        {
            std::lock_guard<std::mutex> l(st->m);
            if (st->stop) return;
            st->answers.emplace_back(id, std::move(a));
        }
        st->wake();
    };
    opts.handler(std::move(req), std::move(respond));
}

bool LoopbackServer::State::on_readable(uint64_t id, Conn& c, Clock::time_point now) {
    for (size_t turn = 0; turn < kTurnBytes;) {
        if (c.phase != Phase::Head && c.phase != Phase::Body && c.phase != Phase::Draining) return true;
        if (c.phase == Phase::Body && !may_read(id)) {
            c.paused = true;
            return true;
        }
        ssize_t n = ::recv(c.fd, block.data(), block.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            close_conn(id);
            return false;
        }
        if (n == 0) {
            close_conn(id);
            return false;
        }
        c.last = now;
        const auto got = static_cast<size_t>(n);
        turn += got;
        if (c.phase == Phase::Draining) {
            c.drained += got;
            if (c.drained > kDrainBytes) {
                c.drain_full = true;
                return true;
            }
            continue;
        }
        feed(id, c, std::string_view(block.data(), got), now);
        if (c.phase == Phase::Writing) return on_writable(id, c, now);
    }
    return true;
}

bool LoopbackServer::State::on_writable(uint64_t id, Conn& c, Clock::time_point now) {
    for (;;) {
        iovec iov[64];
        int n = 0;
        size_t skip = c.written;
        auto add = [&](std::string_view p) {
            if (n == 64) return;
            if (skip >= p.size()) {
                skip -= p.size();
                return;
            }
            iov[n].iov_base = const_cast<char*>(p.data() + skip);
            iov[n].iov_len = p.size() - skip;
            skip = 0;
            ++n;
        };
        add(c.out_head);
        for (auto p : c.answer.pieces) add(p);
        if (n == 0) break;
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(n);
        ssize_t w = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            close_conn(id);
            return false;
        }
        c.written += static_cast<size_t>(w);
        c.last = now;
    }
    c.answer = {};
    c.call_answer = false;
    std::string().swap(c.out_head);
    if (c.close_after) {
        if (!c.body_unread) {
            close_conn(id);
            return false;
        }
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Phase::Draining;
        c.drained = 0;
        c.drain_full = false;
        c.drain_until = now + kDrainFor;
        return on_readable(id, c, now);
    }
    c.phase = Phase::Head;
    c.last = now;
    std::string next;
    next.swap(c.in);
    feed(id, c, next, now);
    if (c.phase == Phase::Writing) return on_writable(id, c, now);
    return true;
}

// When the connection is closed if nothing happens: a refused one when its drain is over, one
// whose head has begun at the head's time limit, one that sends nothing when idle; never one
// whose call runs or is answered, or whose body waits for room.
Clock::time_point LoopbackServer::State::due(Conn& c) const {
    switch (c.phase) {
        case Phase::Draining: return c.drain_until;
        case Phase::Waiting: return Clock::time_point::max();
        case Phase::Writing: return c.call_answer ? Clock::time_point::max() : c.last + opts.idle;
        case Phase::Body: return c.paused ? Clock::time_point::max() : c.last + opts.idle;
        case Phase::Head: break;
    }
    auto idle = c.last + opts.idle;
    return c.parser.started() ? std::min(idle, c.head_until) : idle;
}

void LoopbackServer::State::take_answers() {
    std::vector<std::pair<uint64_t, Answer>> ready;
    {
        std::lock_guard<std::mutex> l(m);
        ready.swap(answers);
    }
    const auto now = Clock::now();
    for (auto& [id, a] : ready) {
        auto it = conns.find(id);
        if (it == conns.end() || it->second.phase != Phase::Waiting) continue;  // the client went
        it->second.call_answer = true;
        begin_write(it->second, std::move(a));
        on_writable(id, it->second, now);
    }
}

void LoopbackServer::State::run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m);
            if (stop) return;
        }
        auto now = Clock::now();
        // Connections past their time go before the wait is planned.
        auto next = now + std::chrono::hours(1);
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = it->second;
            c.paused = c.phase == Phase::Body && !may_read(it->first);
            // Waiting for room is not idleness: its time starts when it may read again.
            if (c.paused) c.last = now;
            Clock::time_point at = due(c);
            if (at <= now && !(at == c.last + opts.idle && has_input(c.fd))) {
                auto gone = it++;
                close_conn(gone->first);
                continue;
            }
            if (at > now) next = std::min(next, at);
            ++it;
        }
        const bool listening = now >= accept_after;
        if (!listening) next = std::min(next, accept_after);
        fds.clear();
        ids.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({listening ? listen_fd : -1, POLLIN, 0});
        for (auto& [id, c] : conns) {
            short ev = c.phase == Phase::Writing                                   ? POLLOUT
                       : c.phase == Phase::Waiting || c.drain_full || c.paused ? 0
                                                                                : POLLIN;
            fds.push_back({c.fd, ev, 0});
            ids.push_back(id);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, INT_MAX)));
        if (r < 0 && errno != EINTR) {
            log::error(log::kFrameworkTarget, std::string("the bridge's loopback endpoint stopped: ") + std::strerror(errno));
            return;
        }
        if (r <= 0) continue;
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            uint64_t v = 0;
            ssize_t got = ::read(wake_fd, &v, sizeof v);
            (void)got;
            take_answers();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = conns.find(ids[i - 2]);
            if (it == conns.end() || it->second.fd != fds[i].fd) continue;
            Conn& c = it->second;
            if (fds[i].revents & (POLLERR | POLLNVAL) || (fds[i].revents & POLLHUP && !(fds[i].revents & POLLIN))) {
                close_conn(it->first);
                continue;
            }
            if (fds[i].revents & POLLOUT) on_writable(it->first, c, now);
            else if (fds[i].revents & POLLIN) on_readable(it->first, c, now);
        }
        if (fds[1].revents & POLLIN) accept_all(now);
    }
}

std::unique_ptr<LoopbackServer> LoopbackServer::start(Options options) {
    auto st = std::make_shared<State>();
    st->self = st;
    st->opts = std::move(options);
    st->opts.max_in_flight = std::max(st->opts.max_in_flight, st->opts.max_body);
    auto fail = [](const char* what) {
        log::error(log::kFrameworkTarget,
                   std::string("the bridge's loopback endpoint is unavailable: ") + what + ": " + std::strerror(errno));
        return nullptr;
    };
    st->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (st->wake_fd < 0) return fail("eventfd");
    st->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (st->listen_fd < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(st->listen_fd, SOMAXCONN) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
    std::unique_ptr<LoopbackServer> s(new LoopbackServer());
    s->port_ = ntohs(addr.sin_port);
    st->thread = std::thread([raw = st.get()] { raw->run(); });
    s->state_ = std::move(st);
    return s;
}

LoopbackServer::~LoopbackServer() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> l(state_->m);
        state_->stop = true;
        // Answers not yet sent are released unsent.
        state_->answers.clear();
    }
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace corvanta::fw
