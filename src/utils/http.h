#pragma once
// The one HTTP client of the program, over libcurl. Every request gets its own handle, TLS is
// verified, only http and https are spoken, and a request is checked before any traffic: the
// URL must be an absolute http(s) URL and no header value may hold a control character other
// than tab, or DEL (libcurl would otherwise guess a scheme or send the bytes as extra headers).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/http_status.h"
#include "utils/result.h"

namespace corvanta::http {

// One part of a multipart/form-data body (RFC 7578); a file part has a file name and a type.
struct Part {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};
Part text_part(std::string name, std::string value);
Part file_part(std::string name, std::string data, std::string filename, std::string content_type);

struct Limits {
    // Whole exchange, from connecting to the last body byte. Zero: none.
    std::chrono::milliseconds total{0};
    // Blocking mode: each wait on its own, first for the reply head (counted from the start of
    // sending, upload included), then for the whole body (counted from the head). Zero: none.
    std::chrono::milliseconds per_wait{0};
    // When set and true, the transfer ends as a failure ("the program is stopping") within
    // about a second. The flag must outlive the request.
    const std::atomic<bool>* abandon = nullptr;
};

struct Request {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent with the names as given
    std::vector<Part> form;                                    // non-empty: a multipart body with its length
    std::string body;  // a POST without a form: these bytes with their length (the caller names the type)
    Limits limits;
    bool follow_redirects = false;
};

struct Head {
    long status = 0;
    std::optional<uint64_t> content_length;  // known only for a body that is not chunked
    std::string content_type;
};

struct Response {
    Head head;
    std::string body;
    std::optional<std::string> body_error;  // the body could not be read completely
    bool body_cut_by_limit = false;         // ... because a time limit ran out while reading it
};

// Receives a streamed reply. on_head sees the final head: false leaves the body unread.
// on_chunk returns false to stop reading (the caller keeps its own reason).
struct Sink {
    std::function<bool(const Head&)> on_head;
    std::function<bool(std::string_view)> on_chunk;
};

struct StreamOutcome {
    Head head;
    bool stopped = false;                   // a sink callback said stop
    std::optional<std::string> body_error;  // reading failed (connection loss, time limit)
    bool body_cut_by_limit = false;         // it was a time limit
};

// A client for exactly one request.
class Client {
public:
    static Result<Client> create();
    Client(Client&& o) noexcept;
    Client& operator=(Client&&) = delete;
    ~Client();

    // The reply, or an error text when no reply head arrived (an invalid request included).
    Result<Response> send(const Request& req) &&;
    Result<StreamOutcome> stream(const Request& req, const Sink& sink) &&;

private:
    explicit Client(void* handle) : handle_(handle) {}
    void* handle_;
};

// The body as text, decoded by the charset of the content type (UTF-8 when none is named);
// invalid bytes become U+FFFD.
std::string body_text(const Response& r);

// Whether the request may be sent: an absolute http(s) URL and clean header values.
Result<std::string> checked_url(std::string_view url);
Result<void> check_header_value(std::string_view name, std::string_view value);

}  // namespace corvanta::http
