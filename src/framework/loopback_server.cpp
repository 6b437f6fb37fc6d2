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
#include <atomic>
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
// A body has made progress when this much more of it has come.
constexpr size_t kProgressBytes = 64 * 1024;
// Newcomers taken in a turn of the loop: between turns the connections already kept are read,
// so that the page's request has come before it is among the longest-lived unread.
constexpr size_t kAcceptBatch = 16;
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
    Clock::time_point born;
    Clock::time_point last;
    Clock::time_point head_until;  // from the head's first byte
    Clock::time_point progress_at;  // when its body last made progress
    size_t progress_bytes = 0;  // of the body since then
    std::string in;  // bytes read after a request's end, for the next one
    bool served = false;  // has carried an admitted request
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
    size_t room(uint64_t id) const;
    // The connection that makes room for a newcomer, if one may: never `spare`.
    std::map<uint64_t, Conn>::iterator victim(uint64_t spare, Clock::time_point now);
    Clock::time_point due(Conn& c, bool room_wanted) const;
    // False when the connection went.
    bool on_readable(uint64_t id, Conn& c, Clock::time_point now);
    void feed(uint64_t id, Conn& c, std::string_view bytes, Clock::time_point now);
    void on_head(Conn& c, Clock::time_point now);
    void dispatch(uint64_t id, Conn& c);
    void refuse(Conn& c, Answer a, bool body_unread);
    void begin_write(Conn& c, Answer a);
    bool on_writable(uint64_t id, Conn& c, Clock::time_point now);
    void take_answers();
};

// What a body may take now. The oldest body being read may always take more: it never passes
// `max_body`, for which the budget keeps room. The others share what is left, but for small ones,
// which never wait behind large ones (64 connections hold 64 MiB of them at most).
size_t LoopbackServer::State::room(uint64_t id) const {
    auto self = conns.find(id);
    if (self != conns.end() && self->second.head.length && *self->second.head.length <= kSmallBody) return SIZE_MAX;
    uint64_t lead = 0, first = UINT64_MAX;
    size_t lead_bytes = 0;
    for (const auto& [oid, o] : conns) {
        if (o.phase == Phase::Body && o.body_seq < first) {
            first = o.body_seq;
            lead = oid;
            lead_bytes = o.body.size();
        }
    }
    if (id == lead) return SIZE_MAX;
    const size_t shared = opts.max_in_flight - std::min(opts.max_in_flight, opts.max_body);
    return shared - std::min(shared, held - lead_bytes);
}

// Room goes to the newcomer at the cost of a connection that carries no call: one being drained
// or refused first, then the longest-lived of those with no request read (a flood, silent or
// not, makes room for itself and not at the cost of the page's request that has come), then a
// body that makes no progress, then one kept alive after a call, then a body on its way. A call
// running or being answered stays.
std::map<uint64_t, Conn>::iterator LoopbackServer::State::victim(uint64_t spare, Clock::time_point now) {
    auto rank = [&](const Conn& o) -> int {
        switch (o.phase) {
            case Phase::Draining: return 0;
            case Phase::Writing: return o.call_answer ? -1 : 0;
            case Phase::Waiting: return -1;
            case Phase::Head: return o.served ? 3 : 1;
            case Phase::Body: return !o.paused && now - o.progress_at >= opts.stall ? 2 : 4;
        }
        return -1;
    };
    // Of a kind, the one that has waited longest: for a request, since it came; for a body,
    // since its last progress.
    auto since = [](const Conn& o) {
        return o.phase == Phase::Body ? o.progress_at : o.phase == Phase::Head && !o.served ? o.born : o.last;
    };
    auto best = conns.end();
    int best_rank = 0;
    for (auto it = conns.begin(); it != conns.end(); ++it) {
        const int r = rank(it->second);
        if (r < 0 || it->first == spare) continue;
        if (best == conns.end() || r < best_rank || (r == best_rank && since(it->second) < since(best->second))) {
            best = it;
            best_rank = r;
        }
    }
    return best;
}

void LoopbackServer::State::accept_all(Clock::time_point now) {
    for (size_t taken = 0; taken < kAcceptBatch; ++taken) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_after = now + kAcceptPause;
            return;
        }
        const bool full = conns.size() >= opts.max_connections;
        if (full && victim(0, now) == conns.end()) {
            ::close(fd);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Conn c;
        c.fd = fd;
        c.born = c.last = now;
        const uint64_t id = next_id++;
        conns.emplace(id, std::move(c));
        if (full) {
            auto gone = victim(id, now);
            if (gone != conns.end()) close_conn(gone->first);
        }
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
    c.close_after = c.close_after || c.answer.close;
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

void LoopbackServer::State::on_head(Conn& c, Clock::time_point now) {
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
    c.progress_at = now;
    c.progress_bytes = 0;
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
            case HttpRequestParser::Event::Head: on_head(c, now); break;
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
                c.progress_bytes += step.data.size();
                if (c.progress_bytes >= kProgressBytes) {
                    c.progress_at = now;
                    c.progress_bytes = 0;
                }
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
    // The Respond must not keep the state: the server's end releases it. A second answer is
    // dropped here: by its arrival the connection may carry the next call.
    auto respond = [weak = self, id, once = std::make_shared<std::atomic<bool>>(false)](Answer a) {
        if (once->exchange(true)) return;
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
        size_t take = block.size();
        if (c.phase == Phase::Body) take = std::min(take, room(id));
        if (take == 0) return true;
        ssize_t n = ::recv(c.fd, block.data(), take, 0);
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
// whose head has begun at the head's time limit, one that sends nothing when idle, a body that
// makes no progress while another waits for room (it gives the room up); never one whose call
// runs or is answered (its hang-up ends it), or whose body waits for room.
Clock::time_point LoopbackServer::State::due(Conn& c, bool room_wanted) const {
    switch (c.phase) {
        case Phase::Draining: return c.drain_until;
        case Phase::Waiting: return Clock::time_point::max();
        case Phase::Writing: return c.call_answer ? Clock::time_point::max() : c.last + opts.idle;
        case Phase::Body:
            if (c.paused) return Clock::time_point::max();
            return room_wanted ? std::min(c.last + opts.idle, c.progress_at + opts.stall) : c.last + opts.idle;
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
        if (it == conns.end()) continue;  // the client went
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
        bool room_wanted = false, freed = false;
        for (auto& [id, c] : conns) {
            c.paused = c.phase == Phase::Body && room(id) == 0;
            // Waiting for room is neither idleness nor a stall: its time starts when it may
            // read again.
            if (c.paused) c.last = c.progress_at = now;
            room_wanted = room_wanted || c.paused;
        }
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = it->second;
            Clock::time_point at = due(c, room_wanted);
            // Bytes that wait to be read are read first: they may be the progress or the activity.
            const bool unread = (c.phase == Phase::Body || at == c.last + opts.idle) && has_input(c.fd);
            if (at <= now && !unread) {
                auto gone = it++;
                close_conn(gone->first);
                freed = true;
                continue;
            }
            if (at > now) next = std::min(next, at);
            ++it;
        }
        // What was closed may have held the room of bodies that wait: they are looked at again.
        if (freed) continue;
        const bool listening = now >= accept_after;
        if (!listening) next = std::min(next, accept_after);
        fds.clear();
        ids.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({listening ? listen_fd : -1, POLLIN, 0});
        for (auto& [id, c] : conns) {
            // One that reads nothing is still told its peer's end, and goes with it.
            short ev = c.phase == Phase::Writing                                   ? POLLOUT
                       : c.phase == Phase::Waiting || c.drain_full || c.paused ? POLLRDHUP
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
            const bool gone = fds[i].revents & (POLLERR | POLLNVAL) ||
                              (fds[i].revents & POLLHUP && !(fds[i].revents & POLLIN)) ||
                              (fds[i].revents & POLLRDHUP && fds[i].events == POLLRDHUP);
            if (gone) {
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
