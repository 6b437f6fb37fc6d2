/*
 * Saves recording chunks as files and serves a few commands whose answers are fixed. A save picks
 * a base folder, creates the folders that are missing, builds a file name from the source name and
 * the current time, writes the bytes and logs the path, stopping at the first error. The watcher
 * commands log a line and emit an event, and start no watching here. Nothing is kept between
 * calls, so the commands need no particular order.
 */
#include "commands/screen_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "commands/clock.h"
#include "framework/app.h"
#include "framework/log.h"
#include "utils/os_error.h"

namespace corvanta::commands {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "screen_recording";
constexpr const char* kFolder = "corvanta";
constexpr const char* kSaved = "Saved recording chunk to ";

struct Watcher {
    const char* log_line;
    const char* message;
};
constexpr Watcher kStartIdle{"Starting idle watcher", "Idle watcher started"};
constexpr Watcher kStopIdle{"Stopping idle watcher", "Idle watcher stopped"};
constexpr Watcher kStartChokidar{"Starting chokidar watcher", "Chokidar watcher started"};
constexpr Watcher kStopChokidar{"Stopping chokidar watcher", "Chokidar watcher stopped"};

const fw::log::ModuleTarget target(kModule);

// Every missing folder on the way; an existing folder is fine, anything else in the way is
// reported with the error of the failed mkdir.
fw::Result<void> make_folders(const fs::path& dir) {
    // Grows by one component per turn so that each mkdir finds its parent in place: /home/u/Videos
    // tries /home, then /home/u, then /home/u/Videos.
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (part.empty() || part == "/" || part == ".") continue;
        if (::mkdir(built.c_str(), 0777) == 0) continue;
        // Saved first, because the stat below may overwrite errno.
        int e = errno;
        struct stat st{};
        // mkdir gives EEXIST for a plain file too, so only a directory, or a link to one, lets the
        // loop go on.
        if (e == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fw::Error(os_error(e));
    }
    return fw::Ok();
}

fw::Result<void> write_whole(const fs::path& file, const std::vector<uint8_t>& data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fw::Error(os_error(errno));
    size_t off = 0;
    // write may take fewer bytes than asked, so the loop continues from the offset reached; empty
    // data skips it and leaves an empty file.
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fw::Error(os_error(e));
        }
        off += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides success as
    // well.
    if (::close(fd) != 0) return fw::Error(os_error(errno));
    return fw::Ok();
}

fw::Result<void> save_recording_chunk(fw::App& app, std::string /*sourceId*/, std::string sourceName,
                                      std::vector<uint8_t> data, bool /*isManualStop*/) {
    // Without resolved application paths the chunks go below the current working directory.
    fs::path base = app.paths_error().empty() ? app.paths().videos : fs::path(".");
    fs::path folder = base / kFolder;
    if (auto r = make_folders(folder); !r) return r;
    fs::path file = folder / screen_recording_detail::chunk_file_name(sourceName, clock::unix_seconds_signed());
    if (auto r = write_whole(file, data); !r) return r;
    fw::log::info(target(), kSaved + file.string());
    return fw::Ok();
}

std::vector<ScreenSource> get_screen_sources() { return {ScreenSource{"screen0", "Primary Display"}}; }

void announce(fw::App& app, const Watcher& w) {
    fw::log::info(target(), w.log_line);
    app.emit(kIdleStateEvent, fw::Json{{"message", w.message}});
}

void start_idle_watcher(fw::App& app) { announce(app, kStartIdle); }
void stop_idle_watcher(fw::App& app) { announce(app, kStopIdle); }
void start_chokidar_watcher(fw::App& app) { announce(app, kStartChokidar); }
void stop_chokidar_watcher(fw::App& app) { announce(app, kStopChokidar); }

}  // namespace

namespace screen_recording_detail {

std::string chunk_file_name(const std::string& source_name, long long unix_seconds) {
    std::string source = source_name;
    // Keeps the source name a single path component: "Tab 1/2: Demo" becomes "Tab_1_2__Demo".
    for (auto& c : source) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == ' ' || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            c = '_';
    }
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // Without zone data glibc reads local time as UTC; gmtime only if even that fails.
    if (!::localtime_r(&t, &tm)) ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    return "recording_" + source + "_" + stamp + ".webm";
}

}  // namespace screen_recording_detail

void declare_screen_recording(fw::CommandTable& t) {
    // The arguments are listed in the order of the function's parameters.
    t.add("save_recording_chunk", save_recording_chunk, fw::app_handle, fw::arg<std::string>("sourceId"),
          fw::arg<std::string>("sourceName"), fw::arg<std::vector<uint8_t>>("data"), fw::arg<bool>("isManualStop"));
    t.add("get_screen_sources", get_screen_sources);
    t.add("start_idle_watcher", start_idle_watcher, fw::app_handle);
    t.add("stop_idle_watcher", stop_idle_watcher, fw::app_handle);
    t.add("start_chokidar_watcher", start_chokidar_watcher, fw::app_handle);
    t.add("stop_chokidar_watcher", stop_chokidar_watcher, fw::app_handle);
}

}  // namespace corvanta::commands
