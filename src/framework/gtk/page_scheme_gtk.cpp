#include "framework/gtk/page_scheme_gtk.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "framework/app.h"
#include "framework/gtk/gtk_thread.h"

namespace corvanta::fw::gtk {

namespace {

void finish(WebKitURISchemeRequest* req, PageResponse resp) {
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(r, resp.status, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : resp.headers) {
        if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(r, v.c_str());
        soup_message_headers_append(h, k.c_str(), v.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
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
    App* a = &app;
    // Decoding a large asset takes tens of milliseconds: never on the GTK thread.
    app.runtime().spawn([a, req, pr = std::move(pr)] {
        PageResponse resp;
        if (a->context().pages) resp = a->context().pages(pr);
        else { resp.status = 404; resp.headers = {{"Content-Type", "text/plain"}}; resp.body = "not found"; }
        post([req, resp = std::move(resp)]() mutable { finish(req, std::move(resp)); });
    });
}

}  // namespace corvanta::fw::gtk
