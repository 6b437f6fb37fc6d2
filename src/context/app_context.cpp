#include "context/app_context.h"

#ifndef CORVANTA_APP_ID
#define CORVANTA_APP_ID "com.corvanta.assistant"
#endif

namespace corvanta {

namespace {
// Until the asset table serves the interface, a small built-in page.
fw::PageResponse builtin_page(const fw::PageRequest& req) {
    fw::PageResponse r;
    std::string path = req.uri.substr(std::string(fw::kPageOrigin).size());
    if (path.empty() || path == "/" || path == "/index.html") {
        r.headers = {{"Content-Type", "text/html"}};
        r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvanta AI</title></head>"
                 "<body><h1>Corvanta AI</h1><p id=\"status\">Starting...</p></body></html>";
        return r;
    }
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = "not found";
    return r;
}
}  // namespace

fw::Context build_app_context() {
    fw::Context c;
    c.identifier = CORVANTA_APP_ID;
    c.product_name = "Corvanta AI";
    c.version = CORVANTA_VERSION;
    fw::WindowDecl main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Corvanta AI";
    main.width = 800;
    main.height = 600;
    c.windows.push_back(main);
    c.pages = builtin_page;
    c.settings = {
        {"transcription_host", CORVANTA_TRANSCRIBE_HOST},
        {"model_host", CORVANTA_MODEL_HOST},
        {"chat_host", CORVANTA_CHAT_HOST},
        {"provider_origin", CORVANTA_PROVIDER_ORIGIN},
    };
#ifndef NDEBUG
    c.devtools = true;
#endif
    return c;
}

}  // namespace corvanta
