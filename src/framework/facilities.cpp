#include "framework/facilities.h"

#include "framework/log.h"

namespace corvanta::fw {

namespace {
Facility named(const char* n) {
    Facility f;
    f.name = n;
    return f;
}
}  // namespace

Facility facility_opener() { return named("opener"); }
Facility facility_fs() { return named("fs"); }
Facility facility_dialog() { return named("dialog"); }
Facility facility_clipboard() { return named("clipboard-manager"); }
Facility facility_global_shortcut() { return named("global-shortcut"); }
Facility facility_notification() { return named("notification"); }
Facility facility_process() { return named("process"); }
Facility facility_os() { return named("os"); }
Facility facility_http() { return named("http"); }
Facility facility_shell() { return named("shell"); }
Facility facility_store() { return named("store"); }

Facility facility_deep_link() {
    Facility f = named("deep-link");
    f.commands.add("get_current", [](App& app) { return app.current_deep_links(); }, app_handle);
    return f;
}

Facility facility_log() {
    Facility f = named("log");
    f.setup = [](App& app) {
        log::set_stdout(true);
        if (app.paths_error().empty()) log::set_file(app.paths().app_log / "corvanta.log");
        // The web-view target emits directly: emitting never logs, so there is no loop.
        log::set_webview_sink([&app](const log::Record& r) {
            Json payload = {{"level", static_cast<int>(r.level)}, {"message", r.message}};
            (void)app.emit("log://log", payload);
        });
    };
    f.commands.add("log", [](int level, std::string message, std::optional<std::string> location) {
        if (level < 1 || level > 5) level = 3;
        log::write(static_cast<log::Level>(level), location ? *location : "webview", message);
    }, arg<int>("level"), arg<std::string>("message"), arg<std::optional<std::string>>("location"));
    return f;
}

Facility facility_event() {
    Facility f = named("event");
    f.commands.add("listen", [](App& app, Window& w, std::string event, int64_t handler) {
        app.add_view_listener(w.label(), event, handler);
        return handler;
    }, app_handle, window_handle, arg<std::string>("event"), arg<int64_t>("handler"));
    f.commands.add("unlisten", [](App& app, Window& w, std::string event, int64_t id) {
        app.remove_view_listener(w.label(), event, id);
    }, app_handle, window_handle, arg<std::string>("event"), arg<int64_t>("eventId"));
    f.commands.add("emit", [](App& app, std::string event, std::optional<Json> payload) {
        return app.emit_raw(event, payload ? dump(*payload) : "null");
    }, app_handle, arg<std::string>("event"), arg<std::optional<Json>>("payload"));
    f.commands.add("emit_to", [](App& app, std::string target, std::string event, std::optional<Json> payload) {
        return app.emit_to(target, event, payload ? dump(*payload) : "null");
    }, app_handle, arg<std::string>("target"), arg<std::string>("event"), arg<std::optional<Json>>("payload"));
    return f;
}

}  // namespace corvanta::fw
