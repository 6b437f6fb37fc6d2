// The yardstick of the benchmarks: a bare WebKitGTK window. Without arguments it shows a static
// page (the idle benchmark). With `--serve DIR` it shows DIR's index.html through an "app"
// scheme that answers every file from memory, read whole at start, on the GTK thread; with
// `--automation` as well, WebKitWebDriver drives it (browser name "bare web view").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// Filled by load() before the main loop runs and only read by serve() after that. Each entry keeps
// its reference until the process ends.
std::map<std::string, GBytes*> files;  // "/assets/x.js" -> bytes
// Global so that hand_view() can return it; main sets it before the main loop can deliver an
// automation signal.
GtkWidget* view = nullptr;

// Goes by the last extension, case-sensitively: "/a.min.js" gives text/javascript, while "/A.PNG"
// or a name without a dot gives application/octet-stream.
const char* type_of(const std::string& path) {
    static const std::map<std::string, const char*> kTypes = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".wasm", "application/wasm"}, {".png", "image/png"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}};
    const auto ext = fs::path(path).extension().string();
    const auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

void load(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        // One read a file, as the program reads its own: a character at a time took 0.25-1.6 s.
        std::ifstream in(e.path(), std::ios::binary);
        auto* text = new std::string(e.file_size(), '\0');
        in.read(text->data(), static_cast<std::streamsize>(text->size()));
        // Cuts the string to what was really read, should the file have shrunk since file_size().
        // It has to come before data() and size() are handed on below.
        text->resize(static_cast<size_t>(in.gcount()));
        // Keys are URL paths: with dir "/srv/site", the file "/srv/site/assets/x.js" becomes
        // "/assets/x.js". The GBytes takes over the heap string without copying; its free function
        // gets the string object itself, as the buffer belongs to that.
        files["/" + fs::relative(e.path(), dir).generic_string()] = g_bytes_new_with_free_func(
            text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    }
}

void serve(WebKitURISchemeRequest* req, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(req);
    if (path.empty() || path == "/") path = "/index.html";
    auto it = files.find(path);
    // Unknown paths get the index page, so a route such as "/settings" that exists only in the
    // page's script still loads. DIR must therefore contain index.html.
    if (it == files.end()) it = files.find("/index.html");
    GInputStream* stream = g_memory_input_stream_new_from_bytes(it->second);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, g_bytes_get_size(it->second));
    // The type follows the file found, not the path asked for: "/settings" answered with the index
    // page goes out as text/html.
    webkit_uri_scheme_response_set_content_type(r, type_of(it->first));
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "app://localhost");
    // The response takes ownership of the headers, so h is not released here, unlike r and stream.
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
}

// Gives the driver the window's one existing view instead of creating another.
WebKitWebView* hand_view(WebKitAutomationSession*, gpointer) { return WEBKIT_WEB_VIEW(view); }

void on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare web view");
    webkit_automation_session_set_application_info(s, info);
    webkit_application_info_unref(info);
    g_signal_connect(s, "create-web-view", G_CALLBACK(hand_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* dir = nullptr;
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing --serve without a folder is ignored. ++i steps over the value, so it is not
        // read as an option.
        if (a == "--serve" && i + 1 < argc) dir = argv[++i];
        if (a == "--automation") automation = true;
    }
    WebKitWebContext* ctx = webkit_web_context_get_default();
    if (dir) {
        load(dir);
        webkit_web_context_register_uri_scheme(ctx, "app", serve, nullptr, nullptr);
        auto* sm = webkit_web_context_get_security_manager(ctx);
        // Secure and CORS-enabled, so WebKit treats pages of this scheme much like https ones.
        // This and the scheme's registration come before the first load.
        webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
    }
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), nullptr);
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    // The automation flag can be set only at construction, so the arguments are parsed before the
    // view exists.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                   automation, nullptr));
    gtk_container_add(GTK_CONTAINER(win), view);
    if (dir) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
    else webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>idle</title><p>idle</p>", nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
