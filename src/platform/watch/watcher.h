// Change notification below files and folders, on inotify. A folder is watched with everything
// below it (a watch per subfolder, new subfolders added and scanned as they appear); a file is
// watched by its name in its folder, so a file saved by renaming a new one over it stays watched.
// Reports go to the handler from the watcher's own thread, in the order seen; the changes queued
// when the watcher is destroyed are still reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/result.h"

namespace corvanta::platform::watch {

enum class Kind { Any, Access, Create, Modify, Remove, Other };

struct Change {
    Kind kind = Kind::Any;
    std::vector<std::string> paths;  // absolute, not resolved
};

// A failure reported on the stream: an errno or a fixed text, and the paths it concerns.
struct Failure {
    int os_code = 0;
    std::string text;  // when os_code is 0
    std::vector<std::string> paths;
};
// The os-error text (or the fixed text), then ` about ["path", ...]` when it names paths.
std::string failure_text(const Failure& f);

inline constexpr const char* kNotFileOrFolder = "Input watch path is neither a file nor a directory.";
inline constexpr const char* kParentNotOpened =
    "You attempted to watch a single file, but parent directory could not be opened.";

using Item = std::variant<Change, Failure>;
using Handler = std::function<void(Item)>;

class Watcher {
public:
    // Starts the watcher's thread. The handler lives as long as the watcher and is released,
    // after the thread has ended, when the watcher is destroyed.
    static fw::Result<std::unique_ptr<Watcher>> create(Handler handler);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Watches `path` (relative ones taken against the current folder); a folder recursively.
    fw::Result<void> add(const std::string& path);

    struct Impl;

private:
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// `path` made absolute against the current folder, without resolving links or "..".
std::string absolute_path(const std::string& path);

}  // namespace corvanta::platform::watch
