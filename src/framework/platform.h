#pragma once
// The GUI platform an app runs on (windows and their views, the run loop, the tray host, the
// folder picker, the clipboard) and the messages its pages send.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/json.h"
#include "framework/result.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace corvanta::fw {

class App;
class ClipboardAccess;

// A message from a page.
struct Message {
    std::string window;   // label of the web view's window
    std::string url;      // the view's current top-level URL
    std::string key;      // the invoke key the page sent
    std::string command;
    std::optional<std::string> args_json;  // the arguments as JSON text; none: the page sent no text
    Reply reply;
    ByteParts bytes;  // byte arrays named in the text, when they crossed as bytes
    ReplyParts reply_parts;  // takes answers with large byte arrays as bytes; none: all text
};

class Platform {
public:
    virtual ~Platform() = default;
    // Queues one event, `[name,payload]` as JSON text, for the web view of window `label`; never
    // blocks. Events queued for a view before its next turn reach the page in one evaluation.
    virtual void queue_event(const std::string& label, std::string item) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(App& app, const WindowDecl& decl) = 0;
    virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual int run(App& app) = 0;
    virtual void exit(int code) = 0;
    // Where tray icons are shown: the session bus's StatusNotifierItem host by default.
    virtual std::shared_ptr<TrayHost> tray_host() { return status_notifier_host(); }

    // The folder picker under the window title `title`, nothing preset. `done` is called at most once, on any thread, with the
    // chosen folder (its absolute path) or none when the user cancels; a picker that cannot
    // run releases `done` uncalled. Without a picker, every request is released so.
    using FolderPicked = std::function<void(std::optional<std::string> folder)>;
    virtual void pick_folder(const std::string& title, FolderPicked done) {
        (void)title;
        (void)done;
    }

    // The system clipboard (framework/clipboard.h), reached through the GUI thread; null when
    // the platform has none.
    virtual ClipboardAccess* clipboard() { return nullptr; }
};

}  // namespace corvanta::fw
