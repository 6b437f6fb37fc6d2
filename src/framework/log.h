#pragma once
// One logging facade for the whole program, a target per module. Records go, in order, to
// standard output, the log file (rotated at 40000 bytes) and the web views ("log://log").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvanta::fw::log {

enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

struct Record {
    Level level;
    std::string target;
    std::string message;
};

inline constexpr const char* kRootTarget = "corvanta_app_lib";
// The framework's own lines (page serving, window creation).
inline constexpr const char* kFrameworkTarget = "corvanta::framework";
inline constexpr std::uintmax_t kFileLimit = 40000;

void write(Level level, std::string_view target, std::string_view message);
inline void trace(std::string_view t, std::string_view m) { write(Level::Trace, t, m); }
inline void debug(std::string_view t, std::string_view m) { write(Level::Debug, t, m); }
inline void info(std::string_view t, std::string_view m) { write(Level::Info, t, m); }
inline void warn(std::string_view t, std::string_view m) { write(Level::Warn, t, m); }
inline void error(std::string_view t, std::string_view m) { write(Level::Error, t, m); }

// Ends the process at start-up: "fatal: <message>" on standard error, exit status 101.
[[noreturn]] void fatal(std::string_view message);
// A record is one line: CR, LF, NUL and the other C0 controls, DEL, U+0085, U+2028 and U+2029
// become "\r", "\n" or "\u{hex}" escapes (a tab stays). Expects valid UTF-8.
std::string one_line(std::string_view text);

// Target of a command module, "corvanta_app_lib::commands::<module>", made once per module:
//   const fw::log::ModuleTarget target("monitor");  ...  log::info(target(), line);
class ModuleTarget {
public:
    explicit ModuleTarget(std::string_view module)
        : name_(std::string(kRootTarget) + "::commands::" + std::string(module)) {}
    const std::string& operator()() const { return name_; }

private:
    std::string name_;
};

// Configuration, done once at start-up by the framework.
void set_stdout(bool on);
// The lowest level written to standard output (the file and the web views get every level):
// Info unless CORVANTA_LOG names another ("trace", "debug", "info", "warn", "error").
void set_stdout_level(Level lowest);
Level stdout_level_from(const char* setting);
// Empty path: no file target. A file or folder the framework creates is for this user only.
void set_file(const std::filesystem::path& file);
// The web-view target: receives each record; must not block and must not log.
void set_webview_sink(std::function<void(const Record&)> sink);

// Extra observers (tests): called after the three targets, on the logging thread.
int add_observer(std::function<void(const Record&)> fn);
void remove_observer(int id);

}  // namespace corvanta::fw::log
