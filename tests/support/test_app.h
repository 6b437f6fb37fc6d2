#pragma once
// A GUI-free application for command tests: fake windows, captured events, synchronous calls.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "support/fake_clipboard.h"

namespace corvanta::testing {

struct CallResult {
    bool ok = false;
    std::string text;  // compact JSON on success, the error text otherwise
};

// A window that records what was asked of it.
class FakeWindow : public fw::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    fw::Result<void> minimize() override;
    fw::Result<void> maximize() override;
    fw::Result<bool> is_fullscreen() override;
    fw::Result<void> set_fullscreen(bool on) override;
    fw::Result<void> set_always_on_top(bool on) override;
    fw::Result<std::pair<int32_t, int32_t>> outer_position() override;
    fw::Result<std::pair<uint32_t, uint32_t>> outer_size() override;
    fw::Result<void> set_position(int32_t x, int32_t y) override;
    fw::Result<void> set_size(uint32_t w, uint32_t h) override;
    fw::Result<void> show() override;
    fw::Result<void> hide() override;
    fw::Result<bool> is_visible() override;
    fw::Result<void> close() override;
    fw::Result<double> scale_factor() override { return scale; }
    std::string url() const override { return page_url; }

    std::mutex m;
    bool minimized = false, maximized = false, fullscreen = false, on_top = false, visible = true, closed = false;
    int32_t x = 0, y = 0;
    uint32_t w = 800, h = 600;
    double scale = 1.0;
    std::string page_url = "app://localhost/";
    std::optional<fw::RgbaIcon> icon;  // the icon the window was prepared with
    std::string fail_with;  // when set, every operation fails with this text
    std::string fail_only;  // ... or only the operation of this name ("set_position")

private:
    std::string label_;
};

// A tray icon that keeps what it was made with and what was set since.
class FakeTray : public fw::TrayIcon {
public:
    explicit FakeTray(fw::TrayOptions o) : options(std::move(o)) {}
    const std::string& id() const override { return options.id; }
    fw::Result<void> set_tooltip(std::optional<std::string> t) override;
    fw::Result<void> set_title(std::optional<std::string> t) override;
    fw::Result<void> set_visible(bool v) override;

    std::mutex m;
    fw::TrayOptions options;
    bool visible = true;
};

class FakeTrayHost : public fw::TrayHost {
public:
    fw::Result<std::shared_ptr<fw::TrayIcon>> create(const fw::TrayOptions& o) override;
    std::mutex m;
    std::vector<std::shared_ptr<FakeTray>> made;
};

class FakePlatform : public fw::Platform {
public:
    // The scripted clipboard; a desktop test may point `clipboard_access` at a real one.
    fw::ClipboardAccess* clipboard() override { return clipboard_access; }
    FakeClipboard fake_clipboard;
    fw::ClipboardAccess* clipboard_access = &fake_clipboard;

    void queue_event(const std::string& label, std::string item) override;
    fw::Result<std::shared_ptr<fw::Window>> create_window(fw::App& app, const fw::WindowDecl& decl) override;
    std::shared_ptr<fw::Window> get_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    int run(fw::App& app) override;
    void exit(int code) override;
    std::shared_ptr<fw::TrayHost> tray_host() override { return trays; }
    // Answers each pick with the next scripted answer, from a thread of its own as a dialog
    // would; with no answer left the pick is dropped.
    void pick_folder(const std::string& title, FolderPicked done) override;

    struct PickAnswer {
        enum class Kind { Choose, Cancel, Drop } kind;
        std::string folder;
    };
    std::deque<PickAnswer> picks;
    int picks_asked = 0;
    std::vector<std::string> pick_titles;

    std::mutex m;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<std::pair<std::string, std::string>> events;   // (label, [name,payload])
    std::shared_ptr<FakeTrayHost> trays = std::make_shared<FakeTrayHost>();
    std::vector<fw::WindowDecl> decls;                         // every window created, in order
    std::string fail_create;                                   // when set, creation fails with it
};

// The commands of one module, as a table for a TestApp.
inline fw::CommandTable table_of(fw::Declare declare) {
    fw::CommandTable t;
    declare(t);
    return t;
}

// A fixed environment for folder resolution: these variables and no others.
inline fw::EnvFn env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The process environment with these variables set over it (a TMPDIR of the test's own, say).
inline fw::EnvFn process_env_with(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return fw::process_env(name);
        return it->second;
    };
}

struct TestAppOptions {
    std::vector<fw::Facility> facilities;
    std::function<void(fw::App&)> setup;
    std::map<std::string, std::string> settings;
    std::vector<fw::WindowDecl> windows{fw::WindowDecl{}};
    std::shared_ptr<const fw::AccessPolicy> access;
    std::string identifier = "com.corvanta.assistant";
    std::optional<std::string> version = std::string("1.4.0");
    fw::EnvFn env;  // folder resolution; default: the process environment
    std::function<void(fw::Context&)> context;  // last changes to the context (icons, tray)
};

class TestApp {
public:
    explicit TestApp(fw::CommandTable table, TestAppOptions opts = {});
    explicit TestApp(fw::App::Handler handler, TestAppOptions opts = {});
    ~TestApp();

    fw::App& app() { return *app_; }
    FakePlatform& platform() { return *platform_; }
    std::shared_ptr<FakeWindow> window(const std::string& label = "main");

    // Dispatches like a page of `window` and waits (up to `timeout_s`) for the one reply.
    CallResult call(const std::string& name, const std::string& args_json = "{}", const std::string& window = "main",
                    int timeout_s = 60);

    // Every emitted event so far, in order: (name, payload JSON).
    std::vector<std::pair<std::string, std::string>> events();
    // Waits until an event with this name has been emitted `count` times in all.
    bool wait_event(const std::string& name, int count = 1, int timeout_ms = 10000);
    void clear_events();

private:
    void init(fw::App::Handler handler, TestAppOptions opts);
    FakePlatform* platform_ = nullptr;
    std::unique_ptr<fw::App> app_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace corvanta::testing
