// The yardstick for the bridge benchmarks: the bare engine with an echo bridge and a page from an
// in-memory custom scheme. The page sends `count` messages at once, `rounds` times, and prints
// each round's median and 99th-percentile delay (ms, from the first send to each echo) as one
// JSON line per round. Usage: bare_echo [count] [rounds]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Splices the two numbers into the script as literals. All delays of a round count from one t0, so
// a late message's delay includes its wait behind the earlier ones. Sorting starts after every
// echo is back: with count 2000 the median is delays[1000] and p99 is delays[1980]. With count 0
// both are undefined and the line is just {}.
std::string page(int count, int rounds) {
    return R"(<!doctype html><title>echo</title><script>
const count = )" + std::to_string(count) + ", rounds = " + std::to_string(rounds) + R"(;
const echo = window.webkit.messageHandlers.echo, done = window.webkit.messageHandlers.done;
(async () => {
  for (let round = 0; round < rounds; round++) {
    const delays = [];
    const t0 = performance.now();
    await Promise.all(Array.from({ length: count }, (_, i) =>
      echo.postMessage(i).then(() => { delays.push(performance.now() - t0); })));
    delays.sort((a, b) => a - b);
    done.postMessage(JSON.stringify({ median: delays[Math.floor(count / 2)], p99: delays[Math.floor(count * 0.99)] }));
    await new Promise((r) => setTimeout(r, 200));
  }
  done.postMessage('end');
})();
</script>)";
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Static, so the scheme callback can read it without a capture; a lambda with captures would
    // not convert to the C function pointer that WebKit takes.
    static std::string html = page(count, rounds);

    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "bare", +[](WebKitURISchemeRequest* req, gpointer) {
        // The stream borrows these bytes (no free function is given), so html must stay unchanged
        // while the page loads.
        GInputStream* in = g_memory_input_stream_new_from_data(html.data(), static_cast<gssize>(html.size()), nullptr);
        webkit_uri_scheme_request_finish(req, in, static_cast<gint64>(html.size()), "text/html");
        g_object_unref(in);
    }, nullptr, nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The with-reply kind makes postMessage return a promise in the page, which its delays are
    // measured on; "done" is one-way. The signal details below must match these names.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "done");
    g_signal_connect(ucm, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         // Handing the message back resolves the page's promise. TRUE tells WebKit
                         // that the reply is dealt with.
                         webkit_script_message_reply_return_value(reply, msg);
                         return TRUE;
                     }), nullptr);
    g_signal_connect(ucm, "script-message-received::done", G_CALLBACK(+[](WebKitUserContentManager*,
                                                                             WebKitJavascriptResult* r, gpointer) {
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
        // The page sends "end" after its last round; other texts are result lines.
        if (std::string(text) == "end") gtk_main_quit();
        else std::printf("%s\n", text);
        // Flushed per message, so a reader on a pipe gets each round as it ends.
        std::fflush(stdout);
        g_free(text);
    }), nullptr);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    // Context and content manager can be set only at construction, hence g_object_new with
    // properties.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    gtk_container_add(GTK_CONTAINER(win), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
