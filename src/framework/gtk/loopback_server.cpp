/*
 * Runs a libsoup server on a private main context in its own thread and passes each request to a
 * handler that may answer later. start() waits until that thread reports its port. Each request is
 * paused in on_request; its answer is posted back to the server's context, where it is written and
 * unpaused, so messages are handled on one thread. Request and answer callbacks hold the state
 * weakly and find it gone after a stop. The destructor quits the loop and joins the thread before
 * it releases the loop and context.
 */
#include "framework/gtk/loopback_server.h"

#include <libsoup/soup.h>

#include <future>
#include <thread>

#include "framework/log.h"

namespace corvanta::fw::gtk {

struct LoopbackServer::State {
    std::string allowed_origin;
    Handler handler;
    // The context and loop exist before the thread starts and are released after it is joined; the
    // server lives and dies on the thread itself.
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread thread;
};

namespace {

// One request waiting for its answer; touched on the server's thread only.
struct Pending {
    // on_request takes a reference on the message; the posted answer drops it and deletes this
    // record.
    SoupServerMessage* msg;
    bool gone = false;
};

// Fills in the response but leaves the message paused; the caller unpauses it afterwards.
void send(LoopbackServer::State& st, Pending& p, std::string json) {
    SoupMessageHeaders* h = soup_server_message_get_response_headers(p.msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    // Only the app's own pages may read an answer; others get the refusal but cannot read it.
    soup_message_headers_replace(h, "Access-Control-Allow-Origin", st.allowed_origin.c_str());
    soup_message_headers_set_content_type(h, "application/json", nullptr);
    soup_server_message_set_status(p.msg, SOUP_STATUS_OK, nullptr);
    // The GBytes borrows this string's buffer instead of copying it, so the string stays on the
    // heap until the last reference to the bytes goes.
    auto* keep = new std::string(std::move(json));
    GBytes* b = g_bytes_new_with_free_func(keep->data(), keep->size(),
                                           [](gpointer k) { delete static_cast<std::string*>(k); }, keep);
    soup_message_body_append_bytes(soup_server_message_get_response_body(p.msg), b);
    g_bytes_unref(b);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto st = static_cast<std::weak_ptr<LoopbackServer::State>*>(data)->lock();
    if (!st) return soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    LoopbackServer::Request req;
    req.method = soup_server_message_get_method(msg);
    req.path = path;
    if (const char* o = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin"))
        req.origin = o;
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    // Flattening returns a reference of its own, which the shared pointer takes over, so the body
    // can outlive this callback.
    req.body_bytes = std::shared_ptr<GBytes>(body, g_bytes_unref);
    // The request's own copy goes now: the flattened one is kept until the call has read it.
    soup_message_body_truncate(soup_server_message_get_request_body(msg));

    auto* pending = new Pending{msg};
    g_object_ref(msg);
    auto on_gone = +[](SoupServerMessage*, gpointer p) { static_cast<Pending*>(p)->gone = true; };
    g_signal_connect(msg, "disconnected", G_CALLBACK(on_gone), pending);
    // Without the pause libsoup would send a response as soon as this callback returns. It comes
    // before the handler because a handler that answers at once runs the unpause right here,
    // inside this call.
    soup_server_message_pause(msg);
    std::weak_ptr<LoopbackServer::State> weak = st;
    auto respond = [weak, pending](std::string json) {
        auto st = weak.lock();
        if (!st) return;  // stopped: the message went with the server
        struct Answer { std::weak_ptr<LoopbackServer::State> st; Pending* p; std::string json; };
        g_main_context_invoke_full(st->ctx, G_PRIORITY_DEFAULT, +[](gpointer a) -> gboolean {
            auto* ans = static_cast<Answer*>(a);
            Pending* p = ans->p;
            if (auto st = ans->st.lock(); st && !p->gone) {
                send(*st, *p, std::move(ans->json));
                soup_server_message_unpause(p->msg);
            }
            // Disconnected before the delete, or a later "disconnected" signal would write to a
            // freed record.
            g_signal_handlers_disconnect_by_data(p->msg, p);
            g_object_unref(p->msg);
            delete p;
            return G_SOURCE_REMOVE;
        }, new Answer{weak, pending, std::move(json)}, +[](gpointer a) { delete static_cast<Answer*>(a); });
    };
    st->handler(std::move(req), std::move(respond));
}

}  // namespace

// The view borrows from body_bytes and is valid only while a reference to them is held.
std::string_view LoopbackServer::Request::body() const {
    if (!body_bytes) return {};
    gsize n = 0;
    const void* d = g_bytes_get_data(body_bytes.get(), &n);
    return {static_cast<const char*>(d), n};
}

std::unique_ptr<LoopbackServer> LoopbackServer::start(std::string allowed_origin, Handler handler) {
    auto st = std::make_shared<State>();
    st->allowed_origin = std::move(allowed_origin);
    st->handler = std::move(handler);
    st->ctx = g_main_context_new();
    st->loop = g_main_loop_new(st->ctx, FALSE);
    std::promise<uint16_t> bound;
    auto port = bound.get_future();
    auto* weak = new std::weak_ptr<State>(st);
    // The thread borrows `bound` from start()'s stack, so start() must not return before the port
    // has been set.
    st->thread = std::thread([raw = st.get(), weak, &bound] {
        // libsoup attaches its sockets to the thread's default context; without this they would
        // land on the GTK thread's.
        g_main_context_push_thread_default(raw->ctx);
        raw->server = soup_server_new("server-header", nullptr, nullptr);
        soup_server_add_handler(raw->server, "/", &on_request, weak,
                                [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
        GError* err = nullptr;
        uint16_t p = 0;
        // Port 0 lets the system choose a free one, which is then read back from the server's
        // address; on failure p stays 0.
        if (soup_server_listen_local(raw->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
            GSList* uris = soup_server_get_uris(raw->server);
            if (uris) p = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            log::error(log::kFrameworkTarget, std::string("the bridge's loopback endpoint is unavailable: ") + err->message);
            g_error_free(err);
        }
        bound.set_value(p);
        // With no port the loop is skipped and the thread goes straight to its cleanup, while
        // start() returns null.
        if (p) g_main_loop_run(raw->loop);
        soup_server_disconnect(raw->server);
        g_object_unref(raw->server);
        raw->server = nullptr;
        // Answers posted after the stop are released unsent.
        while (g_main_context_iteration(raw->ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(raw->ctx);
    });
    uint16_t got = port.get();
    std::unique_ptr<LoopbackServer> s(new LoopbackServer());
    s->state_ = std::move(st);
    s->port_ = got;
    if (!got) return nullptr;  // the destructor joins the thread
    return s;
}

LoopbackServer::~LoopbackServer() {
    if (!state_) return;
    // Queued on the server's context, not called directly: a quit that came before g_main_loop_run
    // would be lost, while a queued one runs once the loop does.
    g_main_context_invoke(state_->ctx, +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, state_->loop);
    if (state_->thread.joinable()) state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->ctx);
}

}  // namespace corvanta::fw::gtk
