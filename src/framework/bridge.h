#pragma once
// The page bridge's native side that needs no GUI: the answer envelope, answers whose byte
// arrays travel as bytes, answers parked for the page to fetch, and event batches.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json_text.h"
#include "framework/loopback_server.h"
#include "utils/secret.h"

namespace corvanta::fw {

class App;
struct Message;

// The largest call the page sends over the loopback endpoint: far above the largest the
// interface makes (an audio file for transcription as base64, a screen-recording chunk).
inline constexpr size_t kMaxCallBytes = 256u << 20;
inline constexpr const char* kCallTooLarge = "invalid args: the call is larger than 256 MiB";
// What the bodies the endpoint is reading may hold together: the oldest always has room for the
// largest call, the others share the rest and wait, unread, while it is taken (small ones, up
// to 1 MiB, never wait).
inline constexpr size_t kCallsInFlightBytes = 2 * kMaxCallBytes;
// Requests the endpoint refuses at their headers: not from a view of ours, not from its origin.
inline constexpr const char* kCallRefused = "request refused";
// An answer the page fetched that is not (or no longer) there.
inline constexpr const char* kNoAnswer = "no answer";
// The answer of a sending whose call was sent again while it ran: the resend takes the call's.
inline constexpr const char* kCallSentAgain = "the call was sent again";
// The content type of an answer with byte parts, and of one in pieces; every other answer is
// application/json.
inline constexpr const char* kPartsType = "application/octet-stream";
inline constexpr const char* kPiecesType = "application/x-corvanta-pieces";
// An ok answer from this size on does not go back as a message's reply, which the GTK thread
// hands over whole: the page fetches it from the loopback endpoint, in pieces of about
// kPieceBytes that it reads one at a time between its frames.
inline constexpr size_t kFetchFrom = 64u << 10;
inline constexpr size_t kPieceBytes = 512u << 10;

// What the page's bridge reads: {"ok":true,"value":<text>} or {"ok":false,"error":"<text>"}.
std::string envelope(bool ok, std::string text);

// An ok answer with its byte parts as bytes: the layout line [nonce, length...], the parts one
// after the other, then the envelope of the text that names them.
LoopbackServer::Answer parts_answer(JsonText&& answer);
// An ok answer whose value (one compact JSON value) is large, with its large arrays cut into
// pieces: the layout line [skeleton length, [path, length]...], the skeleton (the value with
// those arrays empty), then each piece, the elements of the array at its path (keys and indices
// from the value) without the brackets, in the order the page appends them. A value of one
// piece or less is the skeleton alone.
LoopbackServer::Answer pieces_answer(std::string&& value, size_t piece_bytes = kPieceBytes);
// The envelope that tells the page to fetch its answer as bytes: {"ok":true,"fetch":"<ticket>"}.
std::string fetch_envelope(const std::string& ticket);

// A view's two addresses on the loopback endpoint: where it sends a call, and below which it
// fetches an answer parked for it, by its ticket.
struct EndpointUrls {
    std::string call, answer;
};
EndpointUrls endpoint_urls(uint16_t port, const std::string& channel);
// What a request's path names: a call (with the id the page gave it after '?'), or (with its
// ticket) the fetch of a parked answer.
struct EndpointTarget {
    std::string_view channel;
    std::optional<std::string_view> ticket;
    std::optional<std::string_view> call;
};
std::optional<EndpointTarget> endpoint_target(std::string_view path);

// A call that came as the body of a request from the view `m` names (window and URL): read and
// run on a worker, its one answer sent to `respond`.
void run_bulk_call(App& app, Message m, std::string&& body, LoopbackServer::Respond respond);

// The endpoint's calls that run, by the id the page gave them: one sent again while it runs (its
// connection lost on the way) is not run again, and its answer goes to the latest sending; the
// sending before is answered at once and its connection ended.
class RunningCalls {
public:
    // The Respond to run the call with; none when the call already runs: `respond` then takes
    // its answer instead of the sending before.
    std::optional<LoopbackServer::Respond> start(std::string id, LoopbackServer::Respond respond);

private:
    struct Shared {
        std::mutex m;
        std::map<std::string, LoopbackServer::Respond, std::less<>> respond;  // by id
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Answers with byte parts for calls that came as messages, kept until the page fetches them
// from the loopback endpoint, once, or until they are a minute old.
class ParkedAnswers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kKeepFor = std::chrono::seconds(60);
    // The ticket the page fetches it by.
    std::string park(const std::string& channel, JsonText&& answer, Clock::time_point now = Clock::now());
    std::optional<JsonText> take(std::string_view channel, std::string_view ticket, Clock::time_point now = Clock::now());
    size_t size();

private:
    struct Parked {
        std::string channel;
        JsonText answer;
        Clock::time_point at;
    };
    void expire(Clock::time_point now);
    std::mutex m_;
    std::map<std::string, Parked, std::less<>> parked_;
};

// Events queued per view between its turns; a turn delivers a view's batch in one evaluation.
class EventBatches {
public:
    // True for the first event of a batch: the caller books the view's next turn.
    bool add(const std::string& label, std::string item);
    // The script that delivers the batch, in order; none when nothing is queued.
    std::optional<std::string> take(const std::string& label);

private:
    std::mutex m_;
    std::map<std::string, std::string> pending_;  // label -> queued items, comma-separated
};

}  // namespace corvanta::fw
