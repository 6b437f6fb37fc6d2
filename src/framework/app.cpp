/*
 * Implements the application object, which ties together the context, facilities, platform, task
 * runtime and event hub. A page message goes through handle_message, which checks origin, key and
 * access, and then dispatch, which picks a facility's command or falls back to the program's
 * handler; facility commands run as runtime tasks. Start-up goes from tray to facility setup,
 * windows and the program's own setup. Shutdown runs its hooks once and gives tasks time to end
 * before clearing the shared states.
 */
#include "framework/app.h"

#include "framework/bridge.h"
#include "framework/facilities.h"
#include "framework/log.h"
#include "utils/secret.h"
#include "utils/utf8.h"

namespace corvanta::fw {

// Builds a handler that claims a command only if the table has it. The length bounds are a cheap
// test before the lookup, so they must span every name in the table. Returning false leaves the
// invocation untouched, and dispatch can still answer it.
App::Handler table_dispatcher(std::shared_ptr<const CommandTable> table, size_t min_len, size_t max_len) {
    return [table = std::move(table), min_len, max_len](Invocation& inv) {
        const auto& n = inv.command;
        if (n.size() < min_len || n.size() > max_len || !table->contains(n)) return false;
        // Taken out before inv is moved into the task. The task also holds its own reference to
        // the table.
        App* app = inv.app;
        app->runtime().spawn([table, inv = std::move(inv)]() mutable { table->run(inv); });
        return true;
    };
}

// A failure to find the paths does not stop construction: paths_ is then empty and paths_error_
// keeps the reason. The event hub's callbacks capture this and look windows up through platform_
// each time they are called.
App::App(Context ctx, Result<Paths> paths, std::vector<Facility> facilities, Handler handler,
         std::function<void(App&)> setup, std::unique_ptr<Platform> platform)
    : ctx_(std::move(ctx)),
      paths_(paths.ok() ? paths.value() : Paths{}),
      paths_error_(paths.ok() ? std::string() : paths.error()),
      facilities_(std::move(facilities)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      platform_(std::move(platform)),
      invoke_key_(random_key()),
      events_(EventHub::Views{[this](const std::string& label) {
                                  auto w = platform_->get_window(label);
                                  return w && is_local_url(w->url());
                              },
                              [this](const std::string& label, std::string item) {
                                  platform_->queue_event(label, std::move(item));
                              }}) {
    core_facilities_ = core_facilities();
}

App::~App() {
    // Does nothing if shutdown already ran, so the hooks are not called twice.
    begin_shutdown();
    // Every task has ended before the state and the members it may use go away.
    runtime_.stop();
    states_.clear();
    // The log targets point at this app; a later record must not reach a destroyed one.
    if (facility("log")) {
        log::set_webview_sink(nullptr);
        log::set_file({});
    }
}

// An unknown key gives an empty string, the same as a key set to an empty value.
std::string App::setting(const std::string& key) const {
    auto it = ctx_.settings.find(key);
    return it == ctx_.settings.end() ? std::string() : it->second;
}

// The facilities passed to the constructor are searched first, so one of them takes precedence
// over a core facility of the same name.
const Facility* App::facility(const std::string& name) const {
    for (const auto& f : facilities_)
        if (f.name == name) return &f;
    for (const auto& f : core_facilities_)
        if (f.name == name) return &f;
    return nullptr;
}

// Both JSON types are turned into text here and the result is dropped; a caller that needs to know
// of a failure uses emit_raw.
void App::emit(const std::string& event, const OJson& payload) { (void)emit_raw(event, dump(payload)); }
void App::emit(const std::string& event, const Json& payload) { (void)emit_raw(event, dump(payload)); }

Result<void> App::emit_raw(const std::string& event, const std::string& payload_json) {
    return events_.emit(event, payload_json);
}

Result<void> App::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
    return events_.emit_to(label, event, payload_json);
}

void App::set_event_tap(std::function<void(const std::string&, const std::string&)> tap) {
    events_.set_tap(std::move(tap));
}

int App::listen(const std::string& event, std::function<void(const std::string&)> handler) {
    return events_.listen(event, std::move(handler));
}

void App::unlisten(int id) { events_.unlisten(id); }

void App::add_view_listener(const std::string& label, const std::string& event, int64_t id) {
    events_.add_view_listener(label, event, id);
}

void App::remove_view_listener(const std::string& label, const std::string& event, int64_t id) {
    events_.remove_view_listener(label, event, id);
}

void App::clear_view_listeners(const std::string& label) { events_.clear_view_listeners(label); }
bool App::view_listens(const std::string& label, const std::string& event) {
    return events_.view_listens(label, event);
}

std::shared_ptr<Window> App::get_window(const std::string& label) { return platform_->get_window(label); }
std::vector<std::string> App::window_labels() { return platform_->window_labels(); }
Result<std::shared_ptr<Window>> App::create_window(const WindowDecl& decl) {
    // Labels identify windows, so a second one with the same label is refused before the platform
    // is asked.
    if (platform_->get_window(decl.label)) return Error("a window with the label `" + decl.label + "` already exists");
    return platform_->create_window(*this, decl);
}

void App::deliver_deep_links(const std::vector<std::string>& urls) {
    // The query of a sign-in return carries its code: the log names only where it points.
    for (const auto& u : urls)
        log::info(log::kFrameworkTarget, "Deep link received: " + lossy_utf8(u.substr(0, u.find_first_of("?#"))));
    {
        // The new list replaces the previous one and is stored before the event goes out, so a
        // listener that asks current_deep_links sees these links. The lock ends before emit, which
        // leaves listeners free to make that call.
        std::lock_guard<std::mutex> l(dl_m_);
        deep_links_ = urls;
    }
    Json arr = Json::array();
    for (const auto& u : urls) arr.push_back(lossy_utf8(u));
    emit(kDeepLinkEvent, arr);
}

std::optional<std::vector<std::string>> App::current_deep_links() const {
    std::lock_guard<std::mutex> l(dl_m_);
    return deep_links_;
}

void App::handle_message(Message msg) {
    // A message may come without a reply callback, in which case a refusal is silent.
    auto refuse = [&](std::string text) { if (msg.reply) msg.reply(false, std::move(text)); };
    // Remote pages get no bridge, and a frame without the key learns nothing of where it sits:
    // both are refused as the access list would.
    if (!is_local_url(msg.url) || !same_secret(msg.key, invoke_key_))
        return refuse(command_not_allowed(msg.command));
    if (ctx_.access) {
        // The last argument is true because only local pages get past the test above. The window,
        // URL and command are still needed here, so they are moved from or used up only
        // afterwards.
        CallOrigin origin{msg.window, msg.url, true};
        if (auto why = ctx_.access->check(origin, msg.command)) return refuse(*why);
    }
    if (!msg.args_json) return refuse(kArgsNotText);
    Invocation inv;
    inv.command = std::move(msg.command);
    inv.args = OJson::object();
    // Empty text counts as no arguments and leaves args_text alone.
    if (!msg.args_json->empty()) inv.args_text = std::move(*msg.args_json);
    inv.bytes = std::move(msg.bytes);
    inv.window = platform_->get_window(msg.window);
    inv.reply = std::move(msg.reply);
    inv.reply_parts = std::move(msg.reply_parts);
    dispatch(std::move(inv));
}

void App::dispatch(Invocation inv) {
    inv.app = this;
    static const std::string prefix = "plugin:";
    // A facility command reads "plugin:name|command". For "plugin:log|write|x" the plugin is "log"
    // and the command "write", as anything after a second bar is cut off. Without a bar the
    // command is empty.
    if (inv.command.rfind(prefix, 0) == 0) {
        auto rest = inv.command.substr(prefix.size());
        auto bar = rest.find('|');
        std::string plugin = rest.substr(0, bar);
        std::string cmd = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        cmd = cmd.substr(0, cmd.find('|'));
        const Facility* f = facility(plugin);
        if (!f) {
            if (inv.reply) inv.reply(false, plugin_not_found(plugin));
            return;
        }
        if (!f->commands.contains(cmd)) {
            if (inv.reply) inv.reply(false, command_not_found(cmd));
            return;
        }
        inv.command = cmd;
        // The task keeps a plain pointer to the facility, so the facility lists must not change
        // while tasks run. The destructor stops the runtime before these members go.
        runtime_.spawn([f, inv = std::move(inv)]() mutable { f->commands.run(inv); });
        return;
    }
    // The handler must leave the reply in place when it returns false, because the refusal is sent
    // through it.
    if (!handler_ || !handler_(inv)) {
        if (inv.reply) inv.reply(false, command_not_found(inv.command));
    }
}

std::optional<App::Tray> App::tray_by_id(const std::string& id) { return trays_.by_id(id); }
std::shared_ptr<TrayIcon> App::tray_by_rid(uint64_t rid) { return trays_.by_rid(rid); }
std::optional<App::Tray> App::remove_tray(const std::string& id) { return trays_.remove(id); }

void App::start() {
    if (ctx_.tray) {
        auto host = platform_->tray_host();
        auto options = tray_options(*ctx_.tray, ctx_.tray_icon_image);
        auto icon = host ? host->create(options) : Result<std::shared_ptr<TrayIcon>>(Error("no tray host"));
        // The icon is used right after this, so the code relies on fatal not returning.
        if (!icon) log::fatal("failed to create the tray icon \"" + options.id + "\": " + icon.error());
        trays_.add(options.id, std::move(*icon));
    }
    // Facilities are set up before any declared window exists, so a page does not load ahead of
    // the facilities it may call.
    for (auto& f : facilities_)
        if (f.setup) f.setup(*this);
    for (const auto& w : ctx_.windows) {
        if (!w.create) continue;
        auto r = platform_->create_window(*this, w);
        // Unlike the tray, a window that fails is only logged, and the remaining ones are still
        // created.
        if (!r) log::error(log::kFrameworkTarget, "failed to create window " + w.label + ": " + r.error());
    }
    if (setup_) setup_(*this);
}

int App::run() { return platform_->run(*this); }

void App::on_shutdown(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(shutdown_m_);
    shutdown_hooks_.push_back(std::move(hook));
}

bool App::begin_shutdown() {
    // The exchange lets exactly one caller proceed, even when several threads begin shutdown
    // together.
    if (stopping_.exchange(true)) return false;
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> l(shutdown_m_);
        // Swapped out under the lock and run after it is released, so a hook may call on_shutdown
        // without deadlock.
        hooks.swap(shutdown_hooks_);
    }
    for (auto& h : hooks) h();
    return true;
}

void App::shutdown(std::chrono::milliseconds grace) {
    if (!begin_shutdown()) return;
    // Waits at most for the grace period; tasks that outlast it do not hold up the steps below.
    if (!runtime_.drain(grace))
        log::warn(log::kFrameworkTarget, "tasks still running at exit; their results are dropped");
    // Streams close and their threads are joined here (the recorder finalises its file).
    states_.clear();
}

}  // namespace corvanta::fw
