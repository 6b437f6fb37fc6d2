#pragma once
// The "app" page scheme: requests are answered from the app's page server, off the GTK thread.
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace corvanta::fw {
class App;
}

namespace corvanta::fw::gtk {
// On the GTK thread: the request is decoded and answered by a worker, and finished back here.
void serve_page_request(WebKitURISchemeRequest* req, App& app);
}  // namespace corvanta::fw::gtk
