/*
 * Performs one HTTP GET or POST over libcurl and hands the reply either to the caller's callbacks
 * or into a buffered Response. Client::create makes a handle, and send and stream both end in
 * perform, which checks the request, sets the handle up and blocks until the exchange ends. While
 * it blocks, libcurl calls on_header, on_body and on_progress, which share one Transfer on
 * perform's stack. Afterwards perform reads that Transfer together with libcurl's result code to
 * tell a stop by the sink, a failure before the head and a failure within the body apart.
 */
#include "utils/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "utils/number.h"
#include "utils/text.h"
#include "utils/url.h"
#include "utils/utf8.h"

namespace corvanta::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global setup has to be done before handles are made and may not be run by two threads
// at once, so call_once guards it and Client::create calls this first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A head line's spaces, with the line end it may still carry.
std::string_view trim_line(std::string_view s) { return trim(s, " \t\r\n"); }

// Other 3xx codes, such as 304, are not followed, so on_header treats their head as the final one.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr const char* kAbandoned = "the program is stopping";

// State of one request, reached by the three callbacks through their user pointer. It can live on
// perform's stack because curl_easy_perform does not return before the callbacks are done.
struct Transfer {
    const Sink* sink = nullptr;
    bool follow = false;
    Limits limits;
    Clock::time_point start;
    Clock::time_point head_time;

    // The head block being received (a redirect or an interim reply is followed by another).
    Head head;
    // These describe the current head block and are cleared at each status line, so a redirect's
    // Location or length cannot leak into the reply that follows it.
    bool seen_length = false, chunked = false, has_location = false;
    // Set at the blank line that ends the last head. From then on body bytes go to the sink, and
    // on_progress counts from head_time instead of start.
    bool head_final = false;
    // Marks an abort asked for by the sink, which libcurl itself reports as an ordinary transfer
    // error.
    bool stopped = false;
    // Filled when on_progress aborts; a non-empty text takes precedence over libcurl's own
    // message.
    std::string timeout;
};

// libcurl passes one head line per call, the status line and the closing blank line included.
// Returning anything but the full length aborts the transfer, so lines of no interest still return
// len.
size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    std::string_view line(buf, len);
    // A status line opens a new head block, so everything learnt from an earlier interim reply or
    // redirect is dropped.
    if (line.rfind("HTTP/", 0) == 0) {
        t->head = Head{};
        t->seen_length = t->chunked = t->has_location = false;
        auto sp = line.find(' ');
        // Three digits, or no status (0) that any check of the status refuses.
        if (sp != std::string_view::npos) {
            // For "HTTP/1.1 404 Not Found" the first space is at index 8, so the three characters
            // from index 9 give 404.
            auto code = line.substr(sp + 1, 3);
            auto n = code.size() == 3 ? parse_digits<unsigned>(code) : std::nullopt;
            t->head.status = n ? static_cast<long>(*n) : 0;
        }
        return len;
    }
    // The blank line closes a block. An interim 1xx head, or a redirect libcurl is about to
    // follow, returns early and leaves head_final false. A redirect without a Location cannot be
    // followed, so it counts as the final reply.
    if (trim_line(line).empty()) {
        long s = t->head.status;
        if (s >= 100 && s < 200) return len;
        if (t->follow && is_redirect(s) && t->has_location) return len;
        // With chunked coding the length header does not describe the body, so it is dropped even
        // if the server sent both.
        if (!t->seen_length || t->chunked) t->head.content_length.reset();
        t->head_final = true;
        // Taken before the callback runs, so the time on_head spends counts towards the wait for
        // the body.
        t->head_time = Clock::now();
        if (t->sink->on_head && !t->sink->on_head(t->head)) {
            t->stopped = true;
            // A count of 0 differs from len, which makes libcurl end the transfer; stopped tells
            // perform that this was intended.
            return 0;
        }
        return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = ascii_lower(trim_line(line.substr(0, colon)));
    std::string_view value = trim_line(line.substr(colon + 1));
    if (name == "content-length") {
        // parse_digits wants digits throughout, so a value like "12, 12" sets neither the length
        // nor seen_length.
        if (auto n = parse_digits<unsigned long long>(value)) {
            t->head.content_length = *n;
            t->seen_length = true;
        }
    } else if (name == "transfer-encoding") {
        // Searches inside the value because it may list several codings, as in "gzip, chunked".
        if (ascii_lower(value).find("chunked") != std::string::npos) t->chunked = true;
    } else if (name == "content-type") {
        t->head.content_type = std::string(value);
    } else if (name == "location") {
        t->has_location = true;
    }
    return len;
}

// The view given to on_chunk points into libcurl's buffer and holds just for the call, so a sink
// that keeps the bytes must copy them. Skipped bytes are still reported as taken, or libcurl would
// abort.
size_t on_body(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t len = size * n;
    if (!t->head_final) return len;  // the body of a redirect that is being followed
    if (t->sink->on_chunk && !t->sink->on_chunk(std::string_view(buf, len))) {
        t->stopped = true;
        return 0;
    }
    return len;
}

// libcurl calls this regularly, about once a second even when no data moves, and a non-zero return
// aborts the transfer. The abandon flag is tested first so that it works without a per_wait limit
// too.
int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(ud);
    if (t->limits.abandon && t->limits.abandon->load()) {
        t->timeout = kAbandoned;
        return 1;
    }
    auto wait = t->limits.per_wait;
    if (wait.count() <= 0) return 0;
    // The two waits are separate: with per_wait at 5000 ms and a head that arrives after 4000 ms,
    // the body may take until 9000 ms after the start.
    auto from = t->head_final ? t->head_time : t->start;
    if (Clock::now() - from <= wait) return 0;
    t->timeout = std::string("operation timed out after ") + std::to_string(wait.count()) + " ms waiting for the reply " +
                 (t->head_final ? "body" : "head");
    return 1;
}

// Setting CURLOPT_NOPROXY makes libcurl ignore the environment's own list, so that list is
// appended here to the loopback names. The lower-case variable wins; if it is unset or empty, the
// upper-case one is tried.
std::string no_proxy_list() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list += ',';
            list += v;
            break;
        }
    }
    return list;
}

// Frees the header list and the form on every way out of perform. libcurl does not copy them, so
// they must stay alive until the transfer has ended.
struct HandleCleanup {
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    ~HandleCleanup() {
        if (headers) curl_slist_free_all(headers);
        if (mime) curl_mime_free(mime);
    }
};

// Runs the whole exchange. An Error means no final head was received; once there is one, later
// trouble is reported inside the StreamOutcome, so the caller keeps the head and the bytes already
// delivered.
Result<StreamOutcome> perform(CURL* h, const Request& req, const Sink& sink) {
    if (req.method != "GET" && req.method != "POST") return Error("unsupported method " + req.method);
    // The normalised URL is what gets sent, not the text in req.url.
    auto url = checked_url(req.url);
    if (!url) return std::move(url).take_error();
    for (const auto& [name, value] : req.headers) {
        if (auto ok = check_header_value(name, value); !ok) return std::move(ok).take_error();
    }

    Transfer t;
    t.sink = &sink;
    t.follow = req.follow_redirects;
    t.limits = req.limits;
    // Starts empty, so message() can tell whether libcurl wrote a detailed text.
    char errbuf[CURL_ERROR_SIZE] = {0};
    HandleCleanup c;

    curl_easy_setopt(h, CURLOPT_URL, url->c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are chosen by the server, so the scheme limit is set for them as well.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // several threads are running.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    // One redirect more than this fails the transfer; its head was not taken as final, so the
    // caller gets an Error.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line on_progress would not run and neither
    // per_wait nor abandon would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (req.limits.total.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.limits.total.count()));

    for (const auto& [name, value] : req.headers) {
        std::string line = name + ": " + value;
        c.headers = curl_slist_append(c.headers, line.c_str());
    }
    // The body's length is announced; no "100-continue" round trip.
    c.headers = curl_slist_append(c.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);

    if (req.method == "POST") {
        // A non-empty form takes precedence, and req.body is then ignored.
        if (!req.form.empty()) {
            c.mime = curl_mime_init(h);
            for (const auto& p : req.form) {
                curl_mimepart* part = curl_mime_addpart(c.mime);
                curl_mime_name(part, p.name.c_str());
                curl_mime_data(part, p.data.data(), p.data.size());
                if (p.filename) curl_mime_filename(part, p.filename->c_str());
                if (p.content_type) curl_mime_type(part, p.content_type->c_str());
            }
            curl_easy_setopt(h, CURLOPT_MIMEPOST, c.mime);
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // The explicit size lets the body hold zero bytes. POSTFIELDS keeps just the pointer,
            // so req.body must stay unchanged until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        }
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    t.start = Clock::now();
    CURLcode rc = curl_easy_perform(h);

    // The reason set by on_progress comes first, since libcurl would merely say that a callback
    // aborted; then libcurl's detailed text, then the generic text for the code.
    auto message = [&] {
        if (!t.timeout.empty()) return t.timeout;
        if (errbuf[0]) return std::string(errbuf);
        return std::string(curl_easy_strerror(rc));
    };
    StreamOutcome out;
    out.head = t.head;
    // Must come before the look at rc, because a stop by the sink makes rc an error too.
    if (t.stopped) {
        out.stopped = true;
        return out;
    }
    if (rc == CURLE_OK) {
        if (!t.head_final) return Error("the reply carried no HTTP head");
        return out;
    }
    if (!t.head_final) return Error(message());
    out.body_error = message();
    // A per_wait limit shows in the timeout text, the total limit in libcurl's own code.
    out.body_cut_by_limit = !t.timeout.empty() || rc == CURLE_OPERATION_TIMEDOUT;
    return out;
}

}  // namespace

// Leaves file name and type absent, so perform sets neither on the part.
Part text_part(std::string name, std::string value) { return Part{std::move(name), std::move(value), {}, {}}; }
Part file_part(std::string name, std::string data, std::string filename, std::string content_type) {
    return Part{std::move(name), std::move(data), std::move(filename), std::move(content_type)};
}

// A Client is built around a handle that exists; failure to get one is the Error.
Result<Client> Client::create() {
    global_init();
    CURL* h = curl_easy_init();
    if (!h) return Error("failed to initialise the HTTP client");
    return Client(h);
}
// Nulls the source's handle, so that just one of the two destructors cleans it up.
Client::Client(Client&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
Client::~Client() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// Collects the streamed body in memory. When the body breaks off, the result is still a Response,
// with the bytes so far and body_error set, so callers must check that field as well as the
// Result.
Result<Response> Client::send(const Request& req) && {
    Response r;
    Sink sink;
    sink.on_chunk = [&](std::string_view chunk) {
        r.body.append(chunk);
        return true;
    };
    auto out = perform(static_cast<CURL*>(handle_), req, sink);
    if (!out) return std::move(out).take_error();
    r.head = out->head;
    r.body_error = out->body_error;
    r.body_cut_by_limit = out->body_cut_by_limit;
    return r;
}

Result<StreamOutcome> Client::stream(const Request& req, const Sink& sink) && {
    return perform(static_cast<CURL*>(handle_), req, sink);
}

Result<std::string> checked_url(std::string_view text) {
    auto u = url::parse(text);
    if (!u || (u->scheme() != "http" && u->scheme() != "https") || u->hostname().empty())
        return Error("invalid URL: not an absolute http or https URL");
    return u->href();
}

// A name may hold the bytes 0x21 to 0x7E except the colon, which would end it early. In a value a
// carriage return or line feed would start another header line; tab and bytes from 0x80 up are let
// through.
Result<void> check_header_value(std::string_view name, std::string_view value) {
    auto bad_name = std::any_of(name.begin(), name.end(), [](unsigned char c) {
        return c <= 0x20 || c >= 0x7F || c == ':';
    });
    if (name.empty() || bad_name) return Error("invalid header name");
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return Error("invalid header value for `" + std::string(name) + "`: control character");
    }
    return Ok();
}

// Picks the charset out of the content type and converts with iconv. A charset iconv does not know
// is treated like a missing one, so some text is returned in each case.
std::string body_text(const Response& r) {
    std::string charset;
    std::string type = ascii_lower(r.head.content_type);
    if (auto p = type.find("charset="); p != std::string::npos) {
        // The 8 is the length of "charset=". From `text/html; charset="latin1"; x=y` this takes
        // the rest, cuts it at the semicolon and then strips the quotes, which leaves latin1.
        charset = std::string(trim_line(type.substr(p + 8)));
        if (auto semi = charset.find(';'); semi != std::string::npos) charset.resize(semi);
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') charset = charset.substr(1, charset.size() - 2);
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(r.body);

    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(r.body);
    std::string out;
    // iconv wants a writable source pointer, so it works on a copy of the body.
    std::string in = r.body;
    char* src = in.data();
    size_t left = in.size();
    char buf[4096];
    // Each round converts up to one buffer of output, while iconv moves src and left past what it
    // consumed. E2BIG means just that the buffer filled up, so the loop goes on. Any other error
    // skips one byte, which ensures progress even on a sequence cut off at the end.
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            out += "\xEF\xBF\xBD";  // an undecodable byte
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace corvanta::http
