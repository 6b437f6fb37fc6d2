/*
 * Runs commands in an fw::App whose platform is replaced by fakes that record what they are asked.
 * `init` fills the context, hands the application a FakePlatform, hooks the event tap and starts
 * it. A call then enters as a page's message would and blocks until its reply fills a shared slot,
 * while emitted events gather in a list of their own. Windows, trays and the platform each guard
 * their state with their own mutex, because commands and test may touch them from different
 * threads.
 */
#include "support/test_app.h"

#include <chrono>
#include <thread>

namespace corvanta::testing {

// Holds the window's mutex for the whole operation and fails before `body` runs, so a failed
// operation changes nothing. With `fail_only` set to "set_position", set_position returns the
// error and leaves x and y alone, while set_size still works. A body may contain commas only
// inside parentheses, or the preprocessor takes them as further arguments.
#define FAKE_OP(op, body)                                                           \
    std::lock_guard<std::mutex> l(m);                                               \
    if (!fail_with.empty() && (fail_only.empty() || fail_only == #op)) return fw::Error(fail_with); \
    body

fw::Result<void> FakeWindow::minimize() { FAKE_OP(minimize, minimized = true; return fw::Ok();) }
fw::Result<void> FakeWindow::maximize() { FAKE_OP(maximize, maximized = true; return fw::Ok();) }
fw::Result<bool> FakeWindow::is_fullscreen() { FAKE_OP(is_fullscreen, return fullscreen;) }
fw::Result<void> FakeWindow::set_fullscreen(bool on) { FAKE_OP(set_fullscreen, fullscreen = on; return fw::Ok();) }
fw::Result<void> FakeWindow::set_always_on_top(bool on) { FAKE_OP(set_always_on_top, on_top = on; return fw::Ok();) }
fw::Result<std::pair<int32_t, int32_t>> FakeWindow::outer_position() { FAKE_OP(outer_position, return std::make_pair(x, y);) }
fw::Result<std::pair<uint32_t, uint32_t>> FakeWindow::outer_size() { FAKE_OP(outer_size, return std::make_pair(w, h);) }
fw::Result<void> FakeWindow::set_position(int32_t nx, int32_t ny) { FAKE_OP(set_position, x = nx; y = ny; return fw::Ok();) }
fw::Result<void> FakeWindow::set_size(uint32_t nw, uint32_t nh) { FAKE_OP(set_size, w = nw; h = nh; return fw::Ok();) }
fw::Result<void> FakeWindow::show() { FAKE_OP(show, visible = true; return fw::Ok();) }
fw::Result<void> FakeWindow::hide() { FAKE_OP(hide, visible = false; return fw::Ok();) }
fw::Result<bool> FakeWindow::is_visible() { FAKE_OP(is_visible, return visible;) }
// Only marks the window: it stays in the platform's map, where a test can still inspect it.
fw::Result<void> FakeWindow::close() { FAKE_OP(close, closed = true; return fw::Ok();) }

// Recorded per window label, apart from the list that TestApp's event tap fills.
void FakePlatform::queue_event(const std::string& label, std::string item) {
    std::lock_guard<std::mutex> l(m);
    events.emplace_back(label, std::move(item));
}

// Writes over the options the tray was made with, so a test reads the current value there; an
// absent value clears it.
fw::Result<void> FakeTray::set_tooltip(std::optional<std::string> t) {
    std::lock_guard<std::mutex> l(m);
    options.tooltip = std::move(t);
    return fw::Ok();
}
fw::Result<void> FakeTray::set_title(std::optional<std::string> t) {
    std::lock_guard<std::mutex> l(m);
    options.title = std::move(t);
    return fw::Ok();
}
fw::Result<void> FakeTray::set_visible(bool v) {
    std::lock_guard<std::mutex> l(m);
    visible = v;
    return fw::Ok();
}

fw::Result<std::shared_ptr<fw::TrayIcon>> FakeTrayHost::create(const fw::TrayOptions& o) {
    std::lock_guard<std::mutex> l(m);
    // The host keeps a reference of its own, so a test can look at the tray even after the
    // application has let go of it.
    made.push_back(std::make_shared<FakeTray>(o));
    return std::shared_ptr<fw::TrayIcon>(made.back());
}

fw::Result<std::shared_ptr<fw::Window>> FakePlatform::create_window(fw::App& app, const fw::WindowDecl& decl) {
    // Preparing the icon and the scripted failure both come before anything is recorded, so a
    // failed creation leaves neither a declaration nor a window.
    auto icon = fw::window_icon_for(decl, app.context());
    if (!icon) return std::move(icon).take_error();
    std::lock_guard<std::mutex> l(m);
    if (!fail_create.empty()) return fw::Error(fail_create);
    decls.push_back(decl);
    auto w = std::make_shared<FakeWindow>(decl.label);
    w->icon = std::move(*icon);
    w->w = static_cast<uint32_t>(decl.width);
    w->h = static_cast<uint32_t>(decl.height);
    w->visible = decl.visible;
    w->on_top = decl.always_on_top;
    if (decl.x) w->x = static_cast<int32_t>(*decl.x);
    if (decl.y) w->y = static_cast<int32_t>(*decl.y);
    w->page_url = decl.url.find("://") != std::string::npos ? decl.url : "app://localhost/" + decl.url;
    // A second window with the same label takes the place of the first, which lets a closed label
    // be opened again.
    windows[decl.label] = w;
    return std::shared_ptr<fw::Window>(w);
}

std::shared_ptr<fw::Window> FakePlatform::get_window(const std::string& label) {
    std::lock_guard<std::mutex> l(m);
    auto it = windows.find(label);
    // A closed window counts as absent here, though its entry remains.
    if (it == windows.end() || it->second->closed) return nullptr;
    return it->second;
}

std::vector<std::string> FakePlatform::window_labels() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> v;
    // Labels come in the map's sorted order, not in order of creation.
    for (auto& [k, w] : windows)
        if (!w->closed) v.push_back(k);
    return v;
}

int FakePlatform::run(fw::App&) { return 0; }
void FakePlatform::exit(int) {}

void FakePlatform::pick_folder(const std::string& title, FolderPicked done) {
    // Drop is the answer when the script has run out: the callback is then released without being
    // called.
    PickAnswer a{PickAnswer::Kind::Drop, {}};
    {
        std::lock_guard<std::mutex> l(m);
        ++picks_asked;
        pick_titles.push_back(title);
        if (!picks.empty()) {
            a = std::move(picks.front());
            picks.pop_front();
        }
    }
    // The callback runs without the platform's mutex held, so it may call back into the platform
    // without a deadlock. Clearing `done` releases what it captured on this thread, whether or not
    // it was called.
    std::thread([a = std::move(a), done = std::move(done)]() mutable {
        if (a.kind == PickAnswer::Kind::Choose) done(a.folder);
        else if (a.kind == PickAnswer::Kind::Cancel) done(std::nullopt);
        done = nullptr;
    }).detach();
}

TestApp::TestApp(fw::CommandTable table, TestAppOptions opts) {
    init(fw::table_dispatcher(std::make_shared<fw::CommandTable>(std::move(table))), std::move(opts));
}

TestApp::TestApp(fw::App::Handler handler, TestAppOptions opts) { init(std::move(handler), std::move(opts)); }

void TestApp::init(fw::App::Handler handler, TestAppOptions opts) {
    fw::Context ctx;
    ctx.identifier = opts.identifier;
    ctx.product_name = "Corvanta AI";
    ctx.version = opts.version;
    ctx.windows = opts.windows;
    ctx.settings = opts.settings;
    ctx.access = opts.access;
    // Runs after the options are copied, so its changes win over them, and before the paths are
    // resolved, so a changed identifier also changes the folders.
    if (opts.context) opts.context(ctx);
    auto platform = std::make_unique<FakePlatform>();
    // The application takes ownership below; this plain pointer stays usable only as long as
    // `app_` lives.
    platform_ = platform.get();
    auto paths = fw::resolve_paths(ctx.identifier, opts.env ? opts.env : fw::EnvFn(fw::process_env));
    app_ = std::make_unique<fw::App>(std::move(ctx), std::move(paths), std::move(opts.facilities), std::move(handler),
                                     std::move(opts.setup), std::move(platform));
    // Installed before the start, so that events emitted while the application starts are captured
    // too.
    app_->set_event_tap([this](const std::string& e, const std::string& p) {
        std::lock_guard<std::mutex> l(m_);
        events_.emplace_back(e, p);
        cv_.notify_all();
    });
    app_->start();
}

// Members are destroyed in reverse order of declaration, so without the explicit reset the mutex,
// condition variable and list used by the tap would go before the application.
TestApp::~TestApp() {
    // The app joins its threads first: an event they emit still finds the captured list.
    app_.reset();
}

// Unlike the platform's own lookup, this also returns closed windows, so that a test can check the
// closing.
std::shared_ptr<FakeWindow> TestApp::window(const std::string& label) {
    std::lock_guard<std::mutex> l(platform_->m);
    auto it = platform_->windows.find(label);
    return it == platform_->windows.end() ? nullptr : it->second;
}

CallResult TestApp::call(const std::string& name, const std::string& args_json, const std::string& window,
                         int timeout_s) {
    // Shared with the reply callback, because a reply may arrive after the wait has timed out and
    // `call` has returned.
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        CallResult r;
    };
    auto slot = std::make_shared<Slot>();
    fw::Message msg;
    msg.window = window;
    auto w = this->window(window);
    // An unknown label does not stop the call: the message goes out with the default page address.
    msg.url = w ? w->url() : "app://localhost/";
    msg.key = app_->invoke_key();
    msg.command = name;
    msg.args_json = args_json;
    msg.reply = [slot](bool ok, std::string text) {
        std::lock_guard<std::mutex> l(slot->m);
        slot->r = {ok, std::move(text)};
        slot->done = true;
        slot->cv.notify_all();
    };
    app_->handle_message(std::move(msg));
    // Locked only after the message is handed over, so a reply given on this same thread cannot
    // deadlock. A reply that came before the wait is seen through `done`.
    std::unique_lock<std::mutex> l(slot->m);
    if (!slot->cv.wait_for(l, std::chrono::seconds(timeout_s), [&] { return slot->done; }))
        return {false, "<no reply within timeout>"};
    return slot->r;
}

// Returns a copy, which later events do not change.
std::vector<std::pair<std::string, std::string>> TestApp::events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
}

bool TestApp::wait_event(const std::string& name, int count, int timeout_ms) {
    std::unique_lock<std::mutex> l(m_);
    // Counts from the last clear, not from this call. If two such events are already there, a
    // count of 2 returns at once; waiting for a new one takes a count of 3 or a clear beforehand.
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
        int n = 0;
        for (auto& e : events_)
            if (e.first == name) ++n;
        return n >= count;
    });
}

void TestApp::clear_events() {
    std::lock_guard<std::mutex> l(m_);
    events_.clear();
}

}  // namespace corvanta::testing
