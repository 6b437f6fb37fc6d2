#pragma once
// The application: facilities, state registry, runtime, events, windows and the bridge through
// which pages call commands. GUI-free; a Platform (framework/platform.h) supplies windows and
// views, a Context (framework/context.h) what the application is.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/context.h"
#include "framework/event_hub.h"
#include "framework/json.h"
#include "framework/paths.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "framework/store.h"
#include "framework/tray.h"
#include "framework/tray_registry.h"
#include "framework/window.h"

namespace corvanta::fw {

// A framework facility (plugin): a name and the commands a page may reach as plugin:<name>|<cmd>.
struct Facility {
    std::string name;
    CommandTable commands;
    std::function<void(App&)> setup;  // runs when the app is built, before windows exist
};

// The framework's own events.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";  // the URLs, a JSON array of texts
inline constexpr const char* kLogEvent = "log://log";                 // {"level": 1..5, "message": text}
// The program is about to stop (payload null): the main window's page finishes what it has in
// progress and answers with kCloseReadyEvent; the program stops then, or after a time limit.
inline constexpr const char* kCloseRequestedEvent = "app://close-requested";
inline constexpr const char* kCloseReadyEvent = "app://close-ready";

class App {
public:
    // `handler` is the command dispatcher: true when it took the invocation (and will answer),
    // false when the name matched nothing.
    using Handler = std::function<bool(Invocation&)>;
    App(Context ctx, Result<Paths> paths, std::vector<Facility> facilities, Handler handler,
        std::function<void(App&)> setup, std::unique_ptr<Platform> platform);
    ~App();

    const Context& context() const { return ctx_; }
    // The known folders; when they could not be resolved, paths_error() says why.
    const Paths& paths() const { return paths_; }
    const std::string& paths_error() const { return paths_error_; }
    StoreRegistry& stores() { return stores_; }
    // Deep links: the latest URLs delivered, and their delivery as kDeepLinkEvent.
    void deliver_deep_links(const std::vector<std::string>& urls);
    std::optional<std::vector<std::string>> current_deep_links() const;
    std::string setting(const std::string& key) const;
    StateRegistry& states() { return states_; }
    template <class T>
    bool manage(std::shared_ptr<T> obj, std::string name = typeid(T).name()) {
        return states_.manage<T>(std::move(obj), std::move(name));
    }
    template <class T>
    std::shared_ptr<T> try_state() const { return states_.get<T>(); }
    Runtime& runtime() { return runtime_; }
    const std::string& invoke_key() const { return invoke_key_; }
    const Facility* facility(const std::string& name) const;

    // Events to every web view that listens for them (and to app-level listeners). Never blocks.
    // The core's own events have fixed names, so nothing can refuse them; a page's event, whose
    // name may be empty, goes through emit_raw or emit_to.
    void emit(const std::string& event, const OJson& payload);
    void emit(const std::string& event, const Json& payload);
    template <class T, class = std::enable_if_t<!std::is_same_v<T, Json> && !std::is_same_v<T, OJson>>>
    void emit(const std::string& event, const T& payload) { emit(event, Codec<T>::encode(payload)); }
    Result<void> emit_raw(const std::string& event, const std::string& payload_json);
    Result<void> emit_to(const std::string& label, const std::string& event, const std::string& payload_json);
    int listen(const std::string& event, std::function<void(const std::string& payload_json)> handler);
    void unlisten(int id);
    // Sees every emitted event (tests).
    void set_event_tap(std::function<void(const std::string& event, const std::string& payload_json)> tap);
    // Web-view listeners, kept by the event facility.
    void add_view_listener(const std::string& label, const std::string& event, int64_t id);
    void remove_view_listener(const std::string& label, const std::string& event, int64_t id);
    // A view that navigated keeps none of its page's listeners.
    void clear_view_listeners(const std::string& label);
    bool view_listens(const std::string& label, const std::string& event);

    std::shared_ptr<Window> get_window(const std::string& label);
    std::vector<std::string> window_labels();
    Result<std::shared_ptr<Window>> create_window(const WindowDecl& decl);
    Platform& platform() { return *platform_; }

    // Tray icons by id, with the resource id pages refer to them by.
    using Tray = TrayRegistry::Tray;
    std::optional<Tray> tray_by_id(const std::string& id);
    std::shared_ptr<TrayIcon> tray_by_rid(uint64_t rid);
    // The removed tray icon (gone from the desktop), or none.
    std::optional<Tray> remove_tray(const std::string& id);

    // The bridge: checks sender and key, the access list, then dispatches.
    void handle_message(Message msg);
    // Dispatch without the sender checks (in-process callers and tests).
    void dispatch(Invocation inv);

    // Creates the declared tray icon (a failure ends the process), runs facility setups,
    // creates the start windows, runs the setup hook, then the loop.
    int run();
    // The end of a run, once the loop has returned: the shutdown hooks run (in order), tasks in
    // flight get up to `grace` to finish (later results are dropped), then the managed state is
    // released, which closes its streams and joins its threads. Idempotent.
    void shutdown(std::chrono::milliseconds grace);
    // Set once shutdown has begun; long waits (HTTP transfers) give up when they see it.
    const std::atomic<bool>& stopping() const { return stopping_; }
    void on_shutdown(std::function<void()> hook);
    // The part of run() before the loop: for tests without a GUI.
    void start();
    void exit(int code) { platform_->exit(code); }

private:
    bool begin_shutdown();

    Context ctx_;
    Paths paths_;
    std::string paths_error_;
    StoreRegistry stores_;
    mutable std::mutex dl_m_;
    std::optional<std::vector<std::string>> deep_links_;
    std::vector<Facility> facilities_;
    std::vector<Facility> core_facilities_;  // known to the framework, not registered at start
    Handler handler_;
    std::function<void(App&)> setup_;
    std::unique_ptr<Platform> platform_;
    StateRegistry states_;
    Runtime runtime_;
    std::string invoke_key_;
    std::atomic<bool> stopping_{false};
    std::mutex shutdown_m_;
    std::vector<std::function<void()>> shutdown_hooks_;
    TrayRegistry trays_;
    EventHub events_;
};

// A dispatcher over a table: exact whole-name match, names outside [min_len, max_len] never
// match; a match runs as a detached task on the app's runtime.
App::Handler table_dispatcher(std::shared_ptr<const CommandTable> table, size_t min_len = 1, size_t max_len = 1024);

}  // namespace corvanta::fw
