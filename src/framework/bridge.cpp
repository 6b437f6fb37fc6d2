/*
 * Turns command answers and events into the text and bytes a page reads, and routes calls that
 * arrive as request bodies. A body is parsed on a runtime task and handed to App::handle_message,
 * whose reply becomes a plain envelope, an answer with byte parts, or, for large text, a skeleton
 * plus pieces cut by a small JSON scanner. Multi-piece answers hold views into a shared block that
 * travels with them. Running calls, parked answers and event batches each sit in a map behind
 * their own mutex, and responders are called with that mutex released.
 */
#include "framework/bridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "framework/app.h"
#include "framework/bulk_call.h"
#include "framework/json.h"

namespace corvanta::fw {

namespace {
constexpr std::string_view kCallPath = "/call/";
constexpr std::string_view kAnswerPath = "/answer/";
constexpr size_t kNone = std::string_view::npos;
// Arrays deeper than this in a large value go whole in the piece that holds them.
constexpr int kMaxCutDepth = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t past_space(std::string_view t, size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// Past the string whose opening quote is at `at`; kNone when the text ends first. A quote ends
// it unless an odd number of backslashes comes before it.
size_t string_end(std::string_view t, size_t at) {
    for (size_t i = at + 1; i < t.size();) {
        const void* q = std::memchr(t.data() + i, '"', t.size() - i);
        if (!q) return kNone;
        const size_t j = static_cast<size_t>(static_cast<const char*>(q) - t.data());
        // In the text "a\\" the closing quote follows two backslashes, an even number, so it ends
        // the string; after a single backslash the quote is escaped and the search goes on. The
        // count stops at the opening quote.
        size_t slashes = 0;
        while (j - slashes > at + 1 && t[j - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) return j + 1;
        i = j + 1;
    }
    return kNone;
}

// Past the value that starts at `at`; kNone when the text ends first.
size_t value_end(std::string_view t, size_t at) {
    if (at >= t.size()) return kNone;
    if (t[at] == '"') return string_end(t, at);
    if (t[at] == '[' || t[at] == '{') {
        static const auto special = [] {
            std::array<bool, 256> s{};
            for (unsigned char c : std::string_view("\"[]{}")) s[c] = true;
            return s;
        }();
        // Both bracket kinds share one depth count, so a mismatched pair such as [} is not
        // noticed. Strings are skipped whole, which keeps brackets inside them out of the count.
        size_t depth = 0;
        for (size_t i = at; i < t.size(); ++i) {
            while (i < t.size() && !special[static_cast<unsigned char>(t[i])]) ++i;
            if (i == t.size()) break;
            const char c = t[i];
            if (c == '"') {
                i = string_end(t, i);
                if (i == kNone) return kNone;
                // string_end points past the closing quote; one step back makes up for the loop's
                // own increment.
                --i;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return i + 1;
            }
        }
        return kNone;
    }
    size_t i = at;
    while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && !is_space(t[i])) ++i;
    // An empty scalar counts as a failure, so a trailing comma as in [1,] is rejected rather than
    // read as an extra element.
    return i == at ? kNone : i;
}

struct Piece {
    std::string path;      // the array's keys and indices, comma-separated JSON
    std::string_view run;  // its elements, comma-separated, as they are in the value
    std::string own;       // or, when one element had arrays cut out of it, that element
    std::string_view text() const { return own.empty() ? run : std::string_view(own); }
};

// Cuts a value's large arrays into pieces of about `limit` bytes. The value is the program's own
// JSON; text that does not read as JSON leaves `ok` false.
struct Cutter {
    size_t limit;
    bool ok = true;

    // Calls `each(text)` for the items of the array or object `v` (a member as its key, then its
    // value: `each(key, value)`), in order.
    template <class Each>
    void items(std::string_view v, bool members, Each&& each) {
        const char close = members ? '}' : ']';
        size_t i = past_space(v, 1);
        if (i < v.size() && v[i] == close) return;
        // `ok` is shared by the whole recursion: a failure in a nested value also ends the loops
        // around it.
        while (ok) {
            std::string_view key;
            if (members) {
                const size_t key_end = i < v.size() && v[i] == '"' ? string_end(v, i) : kNone;
                const size_t colon = key_end == kNone ? kNone : past_space(v, key_end);
                // kNone is the largest size_t, so this comparison also catches a key that is
                // missing or has no end.
                if (colon >= v.size() || v[colon] != ':') return void(ok = false);
                key = v.substr(i, key_end - i);
                i = past_space(v, colon + 1);
            }
            size_t end = value_end(v, i);
            if (end == kNone) return void(ok = false);
            each(key, v.substr(i, end - i));
            i = past_space(v, end);
            if (i < v.size() && v[i] == ',') i = past_space(v, i + 1);
            else if (i < v.size() && v[i] == close) return;
            else ok = false;
        }
    }

    // Writes `v` to `out`; a large array in it is written empty, and its elements go to `after`,
    // to follow the piece `out` becomes.
    void value(std::string_view v, std::string& out, const std::string& path, std::vector<Piece>& after, int depth) {
        // v[0] is safe to read because value_end never yields an empty value. A long string or
        // number has nothing to cut, so it is copied whole whatever its size.
        if (v.size() <= limit || depth >= kMaxCutDepth || (v[0] != '[' && v[0] != '{')) {
            out += v;
            return;
        }
        if (v[0] == '[') {
            out += "[]";
            elements(v, path, after, depth);
            return;
        }
        out += '{';
        bool first = true;
        items(v, true, [&](std::string_view key, std::string_view member) {
            if (!first) out += ',';
            first = false;
            out += key;
            out += ':';
            // The key keeps its quotes and escapes, so the path is already valid JSON: member "a",
            // element 3 gives "a",3.
            value(member, out, path.empty() ? std::string(key) : path + "," + std::string(key), after, depth + 1);
        });
        out += '}';
    }

    // The elements of the array `v` at `path`, as runs of small ones and, for each large one, a
    // piece of its own followed by its own pieces.
    void elements(std::string_view v, const std::string& path, std::vector<Piece>& into, int depth) {
        const char* run = nullptr;  // the first element of the run, in `v`
        const char* end = nullptr;  // past its last
        size_t index = 0;
        // A run is one unbroken stretch of `v`, with the commas between its elements included, so
        // no text is copied. It stays valid only as long as the text behind `v`.
        auto flush = [&] {
            if (run) into.push_back({path, std::string_view(run, static_cast<size_t>(end - run)), {}});
            run = nullptr;
        };
        items(v, false, [&](std::string_view, std::string_view e) {
            if (e.size() > limit) {
                flush();
                std::string one;
                std::vector<Piece> inner;
                // `index` counts small elements too, so it is the element's final position in the
                // array once the page has appended the pieces before it.
                std::string at = path.empty() ? std::to_string(index) : path + "," + std::to_string(index);
                value(e, one, at, inner, depth + 1);
                // The element goes in before its inner pieces: their paths lead through it, so it
                // has to exist when they are appended.
                into.push_back({path, {}, std::move(one)});
                for (auto& p : inner) into.push_back(std::move(p));
            } else {
                // With a limit of 5, [1,2,3,4] gives the runs 1,2,3 (5 bytes) and 4: adding the
                // last element would make 7 bytes, so the run is closed first.
                if (run && static_cast<size_t>(e.data() + e.size() - run) > limit) flush();
                if (!run) run = e.data();
                end = e.data() + e.size();
            }
            ++index;
        });
        flush();
    }
};
}  // namespace

// An ok text is inserted as it stands and must already be JSON; an error is plain text and gets
// quoted and escaped by dump.
std::string envelope(bool ok, std::string text) {
    if (!ok) return "{\"ok\":false,\"error\":" + dump(Json(text)) + "}";
    text.insert(0, "{\"ok\":true,\"value\":");
    text += '}';
    return text;
}

std::string fetch_envelope(const std::string& ticket) { return "{\"ok\":true,\"fetch\":" + dump(Json(ticket)) + "}"; }

// For nonce "n" and parts of 3 and 5 bytes the layout line is ["n",3,5]. The lengths are the only
// separators, so the parts must follow in the same order as they are listed.
LoopbackServer::Answer parts_answer(JsonText&& answer) {
    struct Held {
        std::string layout, text;
        std::vector<std::vector<uint8_t>> parts;
    };
    auto held = std::make_shared<Held>();
    held->layout = "[" + dump(Json(answer.nonce));
    for (const auto& p : answer.parts) {
        held->layout += ',';
        append_number(held->layout, p.size());
    }
    held->layout += "]\n";
    held->text = envelope(true, std::move(answer.text));
    held->parts = std::move(answer.parts);
    LoopbackServer::Answer a;
    a.content_type = kPartsType;
    a.pieces.push_back(held->layout);
    for (const auto& p : held->parts) a.pieces.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    a.pieces.push_back(held->text);
    // The pieces are views into `held`, so the answer has to own it until it is sent. Nothing in
    // `held` may change once the views are taken.
    a.keep = std::move(held);
    return a;
}

LoopbackServer::Answer pieces_answer(std::string&& value, size_t piece_bytes) {
    struct Held {
        std::string value, layout, skeleton;
        std::vector<Piece> pieces;  // their runs point into `value`
    };
    auto held = std::make_shared<Held>();
    held->value = std::move(value);
    // The view is taken after the move, since moving a short string can relocate its characters.
    std::string_view v = held->value;
    const size_t start = past_space(v, 0), end = v.find_last_not_of(" \t\n\r");
    // A piece size of zero is raised to one byte.
    Cutter cut{std::max<size_t>(piece_bytes, 1)};
    if (start < v.size()) cut.value(v.substr(start, end + 1 - start), held->skeleton, "", held->pieces, 0);
    // Blank text, or text the cutter could not follow, goes out whole in the ordinary envelope;
    // whatever was cut by then is dropped.
    if (start >= v.size() || !cut.ok) return LoopbackServer::Answer::text(200, envelope(true, std::move(held->value)));
    // The value [1,2,3,4] with a limit of 5 has the skeleton [] and the layout [2,[[],5],[[],1]];
    // the empty path means the value itself.
    held->layout = "[";
    append_number(held->layout, held->skeleton.size());
    for (const auto& p : held->pieces) {
        held->layout += ",[[" + p.path + "],";
        append_number(held->layout, p.text().size());
        held->layout += ']';
    }
    held->layout += "]\n";
    LoopbackServer::Answer a;
    a.content_type = kPiecesType;
    a.pieces.push_back(held->layout);
    a.pieces.push_back(held->skeleton);
    for (const auto& p : held->pieces) a.pieces.push_back(p.text());
    a.keep = std::move(held);
    return a;
}

EndpointUrls endpoint_urls(uint16_t port, const std::string& channel) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    return {base + std::string(kCallPath) + channel, base + std::string(kAnswerPath) + channel + "/"};
}

// The results are views into `path`, which must outlive them. "/call/c1?7" gives channel c1 and
// call 7, while "/call/c1" gives no call id; "/answer/c1/t" gives channel c1 and ticket t, and
// without the second slash it is no target.
std::optional<EndpointTarget> endpoint_target(std::string_view path) {
    auto starts = [&](std::string_view p) { return path.substr(0, p.size()) == p; };
    if (starts(kCallPath)) {
        path.remove_prefix(kCallPath.size());
        size_t q = path.find('?');
        if (q == std::string_view::npos) return EndpointTarget{path, std::nullopt, std::nullopt};
        return EndpointTarget{path.substr(0, q), std::nullopt, path.substr(q + 1)};
    }
    if (!starts(kAnswerPath)) return std::nullopt;
    path.remove_prefix(kAnswerPath.size());
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return EndpointTarget{path.substr(0, slash), path.substr(slash + 1), std::nullopt};
}

// The task keeps a bare pointer to the app, so the app must outlive it. A body that cannot be read
// is answered with its error and never reaches the handler.
void run_bulk_call(App& app, Message m, std::string&& body, LoopbackServer::Respond respond) {
    App* runner = &app;
    app.runtime().spawn([runner, m = std::move(m), body = std::move(body), respond]() mutable {
        auto call = read_bulk_call(std::move(body));
        auto text = [respond](bool ok, std::string t) {
            // Errors stay in the plain envelope at any size; only ok text from kFetchFrom up is
            // cut into pieces.
            if (ok && t.size() >= kFetchFrom) return respond(pieces_answer(std::move(t)));
            respond(LoopbackServer::Answer::text(200, envelope(ok, std::move(t))));
        };
        if (!call) return text(false, call.error());
        m.key = std::move(call->key);
        m.command = std::move(call->command);
        m.args_json = std::move(call->args_json);
        m.bytes = std::move(call->bytes);
        m.reply = text;
        m.reply_parts = [respond](JsonText&& a) { respond(parts_answer(std::move(a))); };
        runner->handle_message(std::move(m));
    });
}

std::optional<LoopbackServer::Respond> RunningCalls::start(std::string id, LoopbackServer::Respond respond) {
    std::unique_lock<std::mutex> l(shared_->m);
    // `respond` is passed as a copy, so it is still intact for the exchange below when the id is
    // already present.
    auto [it, fresh] = shared_->respond.try_emplace(id, respond);
    if (!fresh) {
        LoopbackServer::Respond before = std::exchange(it->second, std::move(respond));
        // The earlier responder runs unlocked, so it cannot deadlock by coming back into this map.
        l.unlock();
        auto a = LoopbackServer::Answer::text(409, envelope(false, kCallSentAgain));
        a.close = true;
        before(std::move(a));
        return std::nullopt;
    }
    // The responder is looked up when the answer arrives, not when the call starts, which is how a
    // resend receives it. Erasing the entry makes a second answer do nothing and frees the id for
    // a new call. Holding `shared` lets this outlive the RunningCalls object.
    return [shared = shared_, id = std::move(id)](LoopbackServer::Answer a) {
        LoopbackServer::Respond to;
        {
            std::lock_guard<std::mutex> l(shared->m);
            auto at = shared->respond.find(id);
            if (at == shared->respond.end()) return;
            to = std::move(at->second);
            shared->respond.erase(at);
        }
        to(std::move(a));
    };
}

std::string ParkedAnswers::park(const std::string& channel, JsonText&& answer, Clock::time_point now) {
    std::string ticket = random_key();
    std::lock_guard<std::mutex> l(m_);
    expire(now);
    parked_[ticket] = Parked{channel, std::move(answer), now};
    return ticket;
}

// A ticket presented with another channel yields nothing and leaves the answer parked for its own
// channel. A successful take removes it, so a second one finds none.
std::optional<JsonText> ParkedAnswers::take(std::string_view channel, std::string_view ticket, Clock::time_point now) {
    std::lock_guard<std::mutex> l(m_);
    expire(now);
    auto it = parked_.find(ticket);
    if (it == parked_.end() || !same_secret(it->second.channel, channel)) return std::nullopt;
    JsonText a = std::move(it->second.answer);
    parked_.erase(it);
    return a;
}

// May count answers past their time, because they are swept only by park and take.
size_t ParkedAnswers::size() {
    std::lock_guard<std::mutex> l(m_);
    return parked_.size();
}

// The caller must hold m_. An answer exactly kKeepFor old is still kept.
void ParkedAnswers::expire(Clock::time_point now) {
    std::erase_if(parked_, [&](const auto& e) { return now - e.second.at > kKeepFor; });
}

// An empty batch marks the first event, so items must not be empty. Since take erases the entry,
// the next add after it returns true again and a new turn gets booked.
bool EventBatches::add(const std::string& label, std::string item) {
    std::lock_guard<std::mutex> l(m_);
    std::string& batch = pending_[label];
    const bool first = batch.empty();
    if (!first) batch += ',';
    batch += item;
    return first;
}

std::optional<std::string> EventBatches::take(const std::string& label) {
    std::string batch;
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = pending_.find(label);
        if (it == pending_.end()) return std::nullopt;
        batch = std::move(it->second);
        pending_.erase(it);
    }
    // The items are already comma-separated, so brackets make them one array argument. On a page
    // that has not defined the function, the guard makes the script do nothing.
    return "window.__corvantaEvent&&window.__corvantaEvent([" + batch + "])";
}

}  // namespace corvanta::fw
