#include "framework/gtk/bridge_gtk.h"

#include <functional>
#include <string>

#include "framework/gtk/bridge_script.h"
#include "framework/gtk/gtk_thread.h"

namespace corvanta::fw::gtk {

namespace {

constexpr const char* kHandler = "corvanta";

// An answer from this size up is freed on the GTK thread in blocks the workers' arenas keep
// until the next trim.
constexpr size_t kTrimAfterAnswerOf = 64 << 10;

// A view's messages: from the window while it lasts, to the bridge.
struct MessageSource {
    std::weak_ptr<GtkWin> window;
    Bridge* bridge;
};

std::string string_prop(JSCValue* obj, const char* name, bool* is_string = nullptr) {
    JSCValue* v = jsc_value_object_get_property(obj, name);
    std::string out;
    bool str = jsc_value_is_string(v);
    if (str) {
        char* s = jsc_value_to_string(v);
        out = s ? s : "";
        g_free(s);
    }
    if (is_string) *is_string = str;
    g_object_unref(v);
    return out;
}

}  // namespace

void Bridge::start(App& app) {
    app_ = &app;
    LoopbackServer::Options o;
    o.allowed_origin = kPageOrigin;
    o.max_body = kMaxCallBytes;
    o.max_in_flight = kCallsInFlightBytes;
    o.admit = [this](const LoopbackServer::Head& h) { return admit(h); };
    o.too_large = LoopbackServer::Answer::text(413, envelope(false, kCallTooLarge));
    o.handler = [this](LoopbackServer::Request r, LoopbackServer::Respond done) { on_bulk(std::move(r), std::move(done)); };
    bulk_ = LoopbackServer::start(std::move(o));
}

void Bridge::stop() { bulk_.reset(); }

WebKitUserContentManager* Bridge::content_manager(const std::shared_ptr<GtkWin>& w) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
    connect_owned(ucm, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                  G_CALLBACK(&Bridge::on_message), new MessageSource{w, this});
    EndpointUrls urls;
    if (bulk_) urls = endpoint_urls(bulk_->port(), w->channel_);
    std::string script = bridge_script(app_->invoke_key(), kHandler, urls.call, urls.answer);
    const gchar* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    return ucm;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<MessageSource*>(p)->bridge;
    auto w = static_cast<MessageSource*>(p)->window.lock();
    webkit_script_message_reply_ref(reply);
    std::function<void()> trim = w ? self->app_->runtime().trim_later() : nullptr;
    // Runs on the worker that answers: the envelope is written there, not on the GTK thread.
    auto send = [reply, trim](std::string body) {
        post([reply, body = std::move(body), trim]() mutable {
            // Every answer goes back as the reply's error text, success included: plain text
            // needs no script value of ours, and a value made in a script context of our
            // own corrupts the engine's memory under load. The bridge reads the envelope.
            webkit_script_message_reply_return_error_message(reply, body.c_str());
            webkit_script_message_reply_unref(reply);
            // A busy GTK thread hands answers over seconds after their tasks ended.
            if (trim && body.size() >= kTrimAfterAnswerOf) {
                std::string().swap(body);
                trim();
            }
        });
    };
    if (!w || !w->view_ || !jsc_value_is_object(msg)) {
        send(envelope(false, "invalid message"));
        return TRUE;
    }
    // A large answer waits on the endpoint: the GTK thread would hand a reply over whole.
    auto answer = [send, self, channel = w->channel_](bool ok, std::string text) {
        if (ok && text.size() >= kFetchFrom && self->bulk_)
            return send(fetch_envelope(self->parked_.park(channel, JsonText{std::move(text), {}, {}})));
        send(envelope(ok, std::move(text)));
    };
    Message m;
    m.window = w->label();
    const char* uri = webkit_web_view_get_uri(w->view_);
    m.url = uri ? uri : "";
    m.key = string_prop(msg, "key");
    m.command = string_prop(msg, "cmd");
    // Only a copy of the text: it is parsed on the worker that runs the command.
    bool text = false;
    std::string args = string_prop(msg, "args", &text);
    if (text) m.args_json = std::move(args);
    else m.args_json = std::nullopt;
    m.reply = answer;
    // Byte arrays of the answer wait on the loopback endpoint; the page fetches them as bytes.
    if (self->bulk_) {
        m.reply_parts = [send, self, channel = w->channel_](JsonText&& a) {
            send(fetch_envelope(self->parked_.park(channel, std::move(a))));
        };
    }
    self->app_->handle_message(std::move(m));
    return TRUE;
}

// On the endpoint's thread, at the headers: only a view of ours, from the app's origin.
std::optional<LoopbackServer::Answer> Bridge::admit(const LoopbackServer::Head& h) {
    auto target = endpoint_target(h.path);
    if (h.method == "POST" && h.origin == std::string(kPageOrigin) && target && windows_.find_by_channel(target->channel))
        return std::nullopt;
    return LoopbackServer::Answer::text(403, envelope(false, kCallRefused));
}

// An admitted request, on the endpoint's thread: a call, or the fetch of a parked answer.
void Bridge::on_bulk(LoopbackServer::Request req, LoopbackServer::Respond respond) {
    auto target = endpoint_target(req.head.path);
    auto w = target ? windows_.find_by_channel(target->channel) : nullptr;
    if (!w) return respond(LoopbackServer::Answer::text(403, envelope(false, kCallRefused)));
    if (target->ticket) {
        auto parked = parked_.take(target->channel, *target->ticket);
        if (!parked) return respond(LoopbackServer::Answer::text(404, envelope(false, kNoAnswer)));
        if (parked->parts.empty()) return respond(pieces_answer(std::move(parked->text)));
        return respond(parts_answer(std::move(*parked)));
    }
    if (target->call) {
        auto run = running_.start(std::string(target->channel) + "?" + std::string(*target->call), std::move(respond));
        if (!run) return;
        respond = std::move(*run);
    }
    Message m;
    m.window = w->label();
    m.url = w->url();
    run_bulk_call(*app_, std::move(m), std::move(req.body), std::move(respond));
}

}  // namespace corvanta::fw::gtk
