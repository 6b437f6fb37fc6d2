/*
 * Answers a page's request by producing the response on a worker and finishing it on the GTK
 * thread. serve_page_request gathers the request, calls the app's page handler and posts finish,
 * which gives WebKit either a memory stream over a whole body or a stream over a PageBody still
 * being written. In the second case the same worker goes on writing while the engine reads. The
 * two meet in the PageBody: the reader compares its position with ready(), and a custom GSource
 * lets the loop sleep until the writer wakes it.
 */
#include "framework/gtk/page_scheme_gtk.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/gtk/gtk_thread.h"

namespace corvanta::fw::gtk {

namespace {

// A stream over a body still being written: the engine reads it on the GTK thread without
// blocking, and its loop waits for the writer where the reader has caught up.
struct CorvantaBodyStream {
    // Must stay first: GObject treats a pointer to the instance and one to its parent as the same
    // address.
    GInputStream parent_instance;
    // A raw pointer to a heap shared_ptr, since GObject runs no C++ constructors or destructors on
    // its instances; body_stream_finalize deletes it.
    std::shared_ptr<PageBody>* body;
    gsize pos;
};
struct CorvantaBodyStreamClass {
    GInputStreamClass parent_class;
};

void body_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(CorvantaBodyStream, body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, body_stream_pollable_init))

PageBody& body_of(gpointer stream) { return **reinterpret_cast<CorvantaBodyStream*>(stream)->body; }

// A finished or failed body also counts as readable, so the reader comes back to collect the end
// or the error instead of waiting for bytes that will not come.
gboolean body_stream_readable(GPollableInputStream* stream) {
    const PageBody& b = body_of(stream);
    return reinterpret_cast<CorvantaBodyStream*>(stream)->pos < b.ready() || b.complete() || b.failed();
}

// Copies what is there; -1 with G_IO_ERROR_WOULD_BLOCK when nothing is yet, 0 at the end.
gssize body_stream_take(CorvantaBodyStream* s, void* buffer, gsize count, GError** error) {
    PageBody& b = **s->body;
    if (b.failed()) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the response body could not be produced");
        return -1;
    }
    // One look at what is there: the end is where all of it is and has been read.
    const gsize ready = b.ready();
    // With size 100, ready 60 and pos 60, n is 0 and the read would block; with ready and pos both
    // 100, n is 0 and means the end. The subtraction relies on pos never passing ready, which
    // holds while ready() does not fall.
    const gsize n = std::min<gsize>(count, ready - s->pos);
    if (n == 0 && ready < b.size()) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "not yet written");
        return -1;
    }
    std::memcpy(buffer, b.data() + s->pos, n);
    s->pos += n;
    return static_cast<gssize>(n);
}

gssize body_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    return body_stream_take(reinterpret_cast<CorvantaBodyStream*>(stream), buffer, count, error);
}

// The blocking form waits on the body first, then shares the copying step with the nonblocking
// one.
gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* s = reinterpret_cast<CorvantaBodyStream*>(stream);
    (*s->body)->wait_beyond(s->pos);
    return body_stream_take(s, buffer, count, error);
}

struct WaitSource {
    // Must be first: g_source_new allocates the whole WaitSource and returns it as a GSource.
    GSource source;
    CorvantaBodyStream* stream;
};

// Ready when the stream is readable; the writer wakes the loop after telling the body.
gboolean wait_ready(GSource* source, gint* timeout) {
    // No timeout: the loop may sleep until something wakes it, here the writer's
    // g_main_context_wakeup.
    if (timeout) *timeout = -1;
    auto* s = reinterpret_cast<WaitSource*>(source)->stream;
    (**s->body).reader_waits();  // before looking: a write after the look still wakes the loop
    return body_stream_readable(reinterpret_cast<GPollableInputStream*>(s));
}
gboolean wait_check(GSource* source) { return wait_ready(source, nullptr); }
// Does nothing but stay attached; the pollable source wrapped around this one calls the reader's
// callback.
gboolean wait_dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
void wait_finalize(GSource* source) { g_object_unref(reinterpret_cast<WaitSource*>(source)->stream); }
GSourceFuncs wait_funcs = {wait_ready, wait_check, wait_dispatch, wait_finalize, nullptr, nullptr};

GSource* body_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    GSource* wait = g_source_new(&wait_funcs, sizeof(WaitSource));
    // The source holds a reference so the stream cannot go while a loop still polls it;
    // wait_finalize gives it back.
    reinterpret_cast<WaitSource*>(wait)->stream = reinterpret_cast<CorvantaBodyStream*>(g_object_ref(stream));
    GSource* source = g_pollable_source_new_full(stream, wait, cancellable);
    // The pollable source keeps its own reference to its child.
    g_source_unref(wait);
    return source;
}

gboolean body_stream_can_poll(GPollableInputStream*) { return TRUE; }

void body_stream_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = body_stream_can_poll;
    iface->is_readable = body_stream_readable;
    iface->create_source = body_stream_create_source;
    iface->read_nonblocking = body_stream_read_nonblocking;
}

void body_stream_finalize(GObject* object) {
    auto* s = reinterpret_cast<CorvantaBodyStream*>(object);
    (*s->body)->abandon();
    // Drops only the stream's share; the worker may still hold one while it writes.
    delete s->body;
    G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(CorvantaBodyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
}

void body_stream_init(CorvantaBodyStream* s) {
    s->body = nullptr;
    s->pos = 0;
}

// Streams must be made here: reading and finalizing both dereference `body`, which is null after
// body_stream_init.
GInputStream* body_stream_new(std::shared_ptr<PageBody> body) {
    auto* s = static_cast<CorvantaBodyStream*>(g_object_new(body_stream_get_type(), nullptr));
    s->body = new std::shared_ptr<PageBody>(std::move(body));
    return G_INPUT_STREAM(s);
}

void finish(WebKitURISchemeRequest* req, PageResponse resp) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (resp.stream) {
        // The full size, not what is ready, so the engine knows the length while the body is still
        // being written. Read before the move below empties resp.stream.
        length = static_cast<gint64>(resp.stream->size());
        stream = body_stream_new(std::move(resp.stream));
    } else {
        auto* body = new std::string(std::move(resp.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        length = static_cast<gint64>(g_bytes_get_size(bytes));
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(r, resp.status, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : resp.headers) {
        // WebKit takes the content type through a call of its own, so it is set there as well as
        // kept among the headers. Header names match in any case.
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(r, v.c_str());
        soup_message_headers_append(h, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
    // Balances the reference serve_page_request took to keep the request alive until its answer.
    g_object_unref(req);
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* req, App& app) {
    PageRequest pr;
    const char* m = webkit_uri_scheme_request_get_http_method(req);
    pr.method = m ? m : "GET";
    pr.uri = webkit_uri_scheme_request_get_uri(req);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, h);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value)) pr.headers.emplace_back(name, value);
    }
    g_object_ref(req);
    // The worker reaches the app through this pointer, so the app must outlive the spawned work.
    App* a = &app;
    // Decoding a large asset takes tens of milliseconds: never on the GTK thread.
    app.runtime().spawn([a, req, pr = std::move(pr)] {
        PageResponse resp;
        if (a->context().pages) resp = a->context().pages(pr);
        else { resp.status = 404; resp.headers = {{"Content-Type", "text/plain"}}; resp.body = "not found"; }
        // Taken before resp moves into the posted call; afterwards this worker would have no body
        // left to write to. Empty when the response came whole.
        std::shared_ptr<PageBody> rest = resp.stream;
        post([req, resp = std::move(resp)]() mutable { finish(req, std::move(resp)); });
        // The engine reads the start while this worker decodes on.
        if (rest) rest->write_rest([] { g_main_context_wakeup(nullptr); });
    });
}

}  // namespace corvanta::fw::gtk
