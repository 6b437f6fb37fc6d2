#pragma once
// The loopback endpoint's reading of HTTP/1.1 requests, without a socket: bytes go in as they
// arrive, and out come the head, the body's bytes (never copied: they point into what went in)
// and the request's end, or the status a malformed request is answered with. What it keeps
// between calls is bounded: at most one head, or one chunk-size or trailer line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::fw {

struct RequestHead {
    std::string method;
    std::string path;
    std::optional<std::string> origin;  // the Origin header; none when absent
    std::optional<uint64_t> length;     // the announced length; none for a chunked body
    bool close = false;                 // HTTP/1.0 or "Connection: close": the connection ends after the answer
    bool expect_continue = false;
};

class HttpRequestParser {
public:
    static constexpr size_t kMaxHead = 16 * 1024;   // request line and headers
    static constexpr size_t kMaxLine = 1024;        // a chunk-size line, or one trailer line
    static constexpr size_t kMaxTrailers = kMaxHead;

    enum class Event {
        More,  // all of the input was taken; more is needed
        Head,  // the head is complete: `head()`; the body follows on the next calls
        Data,  // `data` holds bytes of the body
        End,   // the request is complete; `reset()` before the next one
        Fail,  // malformed: answer with `status` (400, 431 or 501) and read no further
    };
    struct Step {
        Event event = Event::More;
        size_t used = 0;  // bytes of the input taken
        std::string_view data;
        int status = 0;
    };

    // Takes from `in` up to the next event; what it does not take is for the next call.
    Step next(std::string_view in);
    const RequestHead& head() const { return head_; }
    RequestHead take_head() { return std::move(head_); }
    // Whether any byte of the current request has arrived.
    bool started() const { return state_ != State::Head || !line_.empty() || blank_skipped_; }
    void reset();

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };
    Step fail(int status, size_t used);
    Step read_head(std::string_view in);
    bool parse_head(std::string_view text);
    // A line ended by CRLF, gathered across calls in `line_`; false while it is incomplete.
    bool take_line(std::string_view in, size_t limit, size_t& used, std::string_view& line, bool& too_long);

    State state_ = State::Head;
    std::string line_;
    RequestHead head_;
    int head_status_ = 400;
    bool blank_skipped_ = false;
    uint64_t left_ = 0;
    size_t trailers_ = 0;
};

}  // namespace corvanta::fw
