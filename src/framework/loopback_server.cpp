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
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "framework/log.h"
#include "utils/http_status.h"
#include "utils/text.h"

namespace corvanta::fw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 16 * 1024;      // request line and headers
constexpr size_t kMaxChunkLine = 1024;      // a chunk's size line, or one trailer line
constexpr size_t kReadBlock = 64 * 1024;
// A refused request's body is read and thrown away for a moment, so that the client sees the
// answer instead of a reset; never for long and never much of it: past the bytes the socket is
// left unread until the moment is over.
constexpr auto kDrainFor = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 16u << 20;
// Out of descriptors: the listening socket rests instead of waking the loop at once again.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

enum class Phase { Head, Body, Chunked, Waiting, Writing, Draining };
enum class Chunk { Size, Data, DataEnd, Trailer };

struct Conn {
    int fd = -1;
    Phase phase = Phase::Head;
    Clock::time_point last;
    std::string in;  // bytes read and not yet taken
    bool served = false;  // has carried an admitted request: the page's, kept alive
    bool close_after = false;  // HTTP/1.0, "Connection: close", or a refusal
    bool body_unread = false;  // the refusal left a body in the socket
    LoopbackServer::Head head;
    std::string body;
    size_t body_got = 0;
    Chunk chunk = Chunk::Size;
    uint64_t chunk_left = 0;
    size_t trailer_bytes = 0;
    std::string out_head;
    LoopbackServer::Answer answer;
    size_t written = 0;
    size_t drained = 0;
    bool drain_full = false;
    Clock::time_point drain_until;
};

// Decimal digits only: no sign, no space, nothing past 2^64 - 1.
std::optional<uint64_t> parse_length(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A chunk's size: hex digits, then nothing or extensions after ';'.
std::optional<uint64_t> parse_chunk_size(std::string_view line) {
    line = line.substr(0, line.find(';'));
    line = trim(line);
    if (line.empty() || line.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : line) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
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
    Clock::time_point accept_after{};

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
    void close_conn(uint64_t id) {
        auto it = conns.find(id);
        if (it == conns.end()) return;
        ::close(it->second.fd);
        conns.erase(it);
    }
    // False when the connection went.
    bool on_readable(uint64_t id, Conn& c, Clock::time_point now);
    bool advance(uint64_t id, Conn& c);
    bool read_head(uint64_t id, Conn& c);
    bool read_chunks(uint64_t id, Conn& c);
    void dispatch(uint64_t id, Conn& c);
    bool refuse(Conn& c, Answer a, bool body_unread);
    void begin_write(Conn& c, Answer a);
    bool on_writable(uint64_t id, Conn& c, Clock::time_point now);
    void take_answers();
};

void LoopbackServer::State::accept_all(Clock::time_point now) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_after = now + kAcceptPause;
            return;
        }
        if (conns.size() >= opts.max_connections) {
            // Room goes to the newcomer at the cost of a connection that never carried an
            // admitted request: one being drained first, then a silent one, then one whose head
            // has begun (a request on its way outlasts a flood of silent connections); the
            // longest idle of its kind. The page's own are never pushed out.
            auto rank = [](const Conn& o) { return o.phase == Phase::Draining ? 0 : o.in.empty() ? 1 : 2; };
            auto victim = conns.end();
            for (auto it = conns.begin(); it != conns.end(); ++it) {
                const Conn& o = it->second;
                if (!((o.phase == Phase::Head && !o.served) || o.phase == Phase::Draining)) continue;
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

bool LoopbackServer::State::refuse(Conn& c, Answer a, bool body_unread) {
    c.close_after = true;
    c.body_unread = body_unread;
    c.in.clear();
    std::string().swap(c.body);
    begin_write(c, std::move(a));
    return true;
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

bool LoopbackServer::State::read_head(uint64_t id, Conn& c) {
    size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (c.in.size() > kMaxHead) return refuse(c, Answer::text(431, "", "text/plain"), true);
        return true;
    }
    if (end > kMaxHead) return refuse(c, Answer::text(431, "", "text/plain"), true);
    auto bad = [&] { return refuse(c, Answer::text(400, "", "text/plain"), true); };
    std::string_view text(c.in.data(), end);
    size_t eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return bad();
    std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad();
    Head head;
    head.method = std::string(line.substr(0, sp1));
    head.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (head.method.empty() || head.path.empty() || head.path.find(' ') != std::string::npos) return bad();
    c.close_after = version == "HTTP/1.0";
    bool chunked = false, has_length = false, expect_continue = false;
    uint64_t length = 0;
    while (!rest.empty()) {
        size_t e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0 || h[0] == ' ' || h[0] == '\t') return bad();
        std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
        if (name.back() == ' ' || name.back() == '\t') return bad();
        if (iequals(name, "Content-Length")) {
            auto n = parse_length(value);
            if (!n || has_length) return bad();
            has_length = true;
            length = *n;
        } else if (iequals(name, "Transfer-Encoding")) {
            if (!iequals(value, "chunked") || chunked) return refuse(c, Answer::text(501, "", "text/plain"), true);
            chunked = true;
        } else if (iequals(name, "Origin")) {
            if (head.origin) return bad();
            head.origin = std::string(value);
        } else if (iequals(name, "Connection")) {
            if (iequals(value, "close")) c.close_after = true;
        } else if (iequals(name, "Expect")) {
            expect_continue = iequals(value, "100-continue");
        }
    }
    if (chunked && has_length) return bad();
    if (!chunked) head.length = length;
    c.in.erase(0, end + 4);
    const bool body_follows = chunked || length > 0;
    if (opts.admit) {
        if (auto refusal = opts.admit(head)) return refuse(c, std::move(*refusal), body_follows);
    }
    if (!chunked && length > opts.max_body) return refuse(c, opts.too_large, true);
    c.head = std::move(head);
    c.body.clear();
    if (expect_continue && body_follows) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        ssize_t r = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
        (void)r;
    }
    if (chunked) {
        c.phase = Phase::Chunked;
        c.chunk = Chunk::Size;
        c.trailer_bytes = 0;
        return read_chunks(id, c);
    }
    c.body.resize(static_cast<size_t>(length));
    size_t take = std::min(c.in.size(), c.body.size());
    std::memcpy(c.body.data(), c.in.data(), take);
    c.in.erase(0, take);
    c.body_got = take;
    c.phase = Phase::Body;
    if (c.body_got == c.body.size()) dispatch(id, c);
    return true;
}

bool LoopbackServer::State::read_chunks(uint64_t id, Conn& c) {
    auto bad = [&] { return refuse(c, Answer::text(400, "", "text/plain"), true); };
    for (;;) {
        switch (c.chunk) {
            case Chunk::Size: {
                size_t e = c.in.find("\r\n");
                if (e == std::string::npos) return c.in.size() > kMaxChunkLine ? bad() : true;
                auto n = e > kMaxChunkLine ? std::nullopt : parse_chunk_size(std::string_view(c.in).substr(0, e));
                if (!n) return bad();
                c.in.erase(0, e + 2);
                if (*n == 0) {
                    c.chunk = Chunk::Trailer;
                    break;
                }
                // Counted as it is announced: a chunk that would pass the limit is never read.
                if (*n > opts.max_body - c.body.size()) return refuse(c, opts.too_large, true);
                c.chunk_left = *n;
                c.chunk = Chunk::Data;
                break;
            }
            case Chunk::Data: {
                size_t take = static_cast<size_t>(std::min<uint64_t>(c.chunk_left, c.in.size()));
                c.body.append(c.in, 0, take);
                c.in.erase(0, take);
                c.chunk_left -= take;
                if (c.chunk_left) return true;
                c.chunk = Chunk::DataEnd;
                break;
            }
            case Chunk::DataEnd:
                if (c.in.size() < 2) return true;
                if (c.in.compare(0, 2, "\r\n") != 0) return bad();
                c.in.erase(0, 2);
                c.chunk = Chunk::Size;
                break;
            case Chunk::Trailer: {
                size_t e = c.in.find("\r\n");
                if (e == std::string::npos) return c.in.size() > kMaxChunkLine ? bad() : true;
                c.trailer_bytes += e + 2;
                if (c.trailer_bytes > kMaxHead) return bad();
                c.in.erase(0, e + 2);
                if (e == 0) {
                    dispatch(id, c);
                    return true;
                }
                break;
            }
        }
    }
}

void LoopbackServer::State::dispatch(uint64_t id, Conn& c) {
    c.phase = Phase::Waiting;
    c.served = true;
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

bool LoopbackServer::State::advance(uint64_t id, Conn& c) {
    switch (c.phase) {
        case Phase::Head: return read_head(id, c);
        case Phase::Chunked: return read_chunks(id, c);
        default: return true;
    }
}

bool LoopbackServer::State::on_readable(uint64_t id, Conn& c, Clock::time_point now) {
    char buf[kReadBlock];
    for (;;) {
        char* dst = buf;
        size_t room = sizeof buf;
        if (c.phase == Phase::Body) {
            dst = c.body.data() + c.body_got;
            room = c.body.size() - c.body_got;
        } else if (c.phase != Phase::Head && c.phase != Phase::Chunked && c.phase != Phase::Draining) {
            return true;
        }
        ssize_t n = ::recv(c.fd, dst, room, 0);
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
        switch (c.phase) {
            case Phase::Body:
                c.body_got += got;
                if (c.body_got == c.body.size()) {
                    dispatch(id, c);
                    return true;
                }
                break;
            case Phase::Draining:
                c.drained += got;
                if (c.drained > kDrainBytes) {
                    c.drain_full = true;
                    return true;
                }
                break;
            default:
                c.in.append(buf, got);
                if (!advance(id, c)) return false;
                if (c.phase == Phase::Writing) return on_writable(id, c, now);
                break;
        }
    }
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
    if (c.in.empty()) return true;
    if (!read_head(id, c)) return false;
    if (c.phase == Phase::Writing) return on_writable(id, c, now);
    return true;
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
            Clock::time_point due = Clock::time_point::max();
            if (c.phase == Phase::Draining) due = c.drain_until;
            else if (c.phase != Phase::Waiting) due = c.last + opts.idle;
            if (due <= now) {
                ::close(c.fd);
                it = conns.erase(it);
                continue;
            }
            next = std::min(next, due);
            ++it;
        }
        const bool listening = now >= accept_after;
        if (!listening) next = std::min(next, accept_after);
        fds.clear();
        ids.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({listening ? listen_fd : -1, POLLIN, 0});
        for (auto& [id, c] : conns) {
            short ev = c.phase == Phase::Writing                      ? POLLOUT
                       : c.phase == Phase::Waiting || c.drain_full ? 0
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
