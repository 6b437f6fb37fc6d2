#include "framework/bridge.h"

#include "framework/app.h"
#include "framework/bulk_call.h"
#include "framework/json.h"

namespace corvanta::fw {

namespace {
constexpr std::string_view kCallPath = "/call/";
constexpr std::string_view kAnswerPath = "/answer/";
}  // namespace

std::string envelope(bool ok, std::string text) {
    if (!ok) return "{\"ok\":false,\"error\":" + dump(Json(text)) + "}";
    text.insert(0, "{\"ok\":true,\"value\":");
    text += '}';
    return text;
}

std::string fetch_envelope(const std::string& ticket) { return "{\"ok\":true,\"fetch\":" + dump(Json(ticket)) + "}"; }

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
    a.keep = std::move(held);
    return a;
}

EndpointUrls endpoint_urls(uint16_t port, const std::string& channel) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    return {base + std::string(kCallPath) + channel, base + std::string(kAnswerPath) + channel + "/"};
}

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

void run_bulk_call(App& app, Message m, std::string&& body, LoopbackServer::Respond respond) {
    App* runner = &app;
    app.runtime().spawn([runner, m = std::move(m), body = std::move(body), respond]() mutable {
        auto call = read_bulk_call(std::move(body));
        auto text = [respond](bool ok, std::string t) {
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
    auto [it, fresh] = shared_->respond.try_emplace(id, respond);
    if (!fresh) {
        LoopbackServer::Respond before = std::exchange(it->second, std::move(respond));
        l.unlock();
        auto a = LoopbackServer::Answer::text(409, envelope(false, kCallSentAgain));
        a.close = true;
        before(std::move(a));
        return std::nullopt;
    }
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

std::optional<JsonText> ParkedAnswers::take(std::string_view channel, std::string_view ticket, Clock::time_point now) {
    std::lock_guard<std::mutex> l(m_);
    expire(now);
    auto it = parked_.find(ticket);
    if (it == parked_.end() || !same_secret(it->second.channel, channel)) return std::nullopt;
    JsonText a = std::move(it->second.answer);
    parked_.erase(it);
    return a;
}

size_t ParkedAnswers::size() {
    std::lock_guard<std::mutex> l(m_);
    return parked_.size();
}

void ParkedAnswers::expire(Clock::time_point now) {
    std::erase_if(parked_, [&](const auto& e) { return now - e.second.at > kKeepFor; });
}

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
    return "window.__corvantaEvent&&window.__corvantaEvent([" + batch + "])";
}

}  // namespace corvanta::fw
