/*
 * Turns each log call into one escaped line and hands it to standard output, a size-limited file,
 * a web-view sink and observers. write() does the formatting, printing and file append under one
 * mutex, then calls the sink and observers from copies after releasing it. The setters change the
 * same shared state under the same mutex, so they may run while other threads log. fatal() stands
 * apart: it bypasses the targets and ends the process.
 */
#include "framework/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "framework/json.h"
#include "utils/utf8.h"

namespace corvanta::fw::log {
namespace {

struct State {
    // Guards every field below.
    std::mutex m;
    bool to_stdout = true;
    Level stdout_lowest = Level::Trace;
    std::filesystem::path file;
    std::function<void(const Record&)> webview;
    std::map<int, std::function<void(const Record&)>> observers;
    // Ids count up and are not reused, so a late remove_observer cannot hit a newer observer.
    int next_id = 1;
};

State& state() {
    static State* s = new State;  // never destroyed: detached threads may log during exit
    return *s;
}

const char* level_name(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

std::string line_for(const Record& r) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char ts[32];
    std::strftime(ts, sizeof ts, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return std::string(ts) + "[" + r.target + "][" + level_name(r.level) + "] " + r.message + "\n";
}

// Keeps the file at or below the limit: a line that would cross it rotates the file to <name>.1.
void append_file(const std::filesystem::path& file, const std::string& line) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A file that does not exist yet, or whose size cannot be read, counts as empty.
    if (ec) size = 0;
    std::string text = line;
    // A line longer than the limit is cut to 39999 bytes plus its newline, so it fits a fresh file
    // exactly.
    if (text.size() > kFileLimit) text = text.substr(0, kFileLimit - 1) + "\n";
    // With 39950 bytes in the file, a 50-byte line still fits at 40000; a 51-byte line rotates
    // first. The rename replaces an earlier .1, so one old file is kept.
    if (size + text.size() > kFileLimit) {
        auto old = file;
        old += ".1";
        std::filesystem::rename(file, old, ec);
    }
    // Opened anew for each line, so after a rotation the line goes to a new file and not to the
    // renamed one. The mode applies only when the file is created.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // write() may take only part of the text, so it goes on from where it stopped. On an error the
    // rest of the line is dropped, since a logging failure has nowhere to be reported.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Creates the missing folders of `dir` for this user only; existing ones keep their modes.
void make_private_dirs(const std::filesystem::path& dir) {
    // Grows the path a part at a time, parents first: a/b tries a, then a/b. Any failure other
    // than EEXIST ends the walk without a report.
    std::filesystem::path p;
    for (const auto& part : dir) {
        p /= part;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

std::string one_line(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto code = [&](unsigned v) {
        out += "\\u{";
        std::string digits;
        do { digits.insert(digits.begin(), hex[v & 15]); v >>= 4; } while (v);
        out += digits + "}";
    };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7f) code(c);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) { code(0x85); ++i; }
        else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            code(text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
            i += 2;
        } else out += static_cast<char>(c);
    }
    return out;
}

void write(Level level, std::string_view target, std::string_view message) {
    // Escaped before any target sees it: no record can forge a second line.
    Record r{level, one_line(lossy_utf8(target)), one_line(lossy_utf8(message))};
    auto& s = state();
    std::function<void(const Record&)> webview;
    std::vector<std::function<void(const Record&)>> observers;
    {
        std::lock_guard<std::mutex> l(s.m);
        // Formatted under the lock, so the time is read in the same order as the lines are
        // written.
        std::string line = line_for(r);
        if (s.to_stdout && r.level >= s.stdout_lowest) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (!s.file.empty()) append_file(s.file, line);
        webview = s.webview;
        // Copied so that callbacks run without the lock: an observer can then remove itself
        // without deadlocking. A copy already taken still runs after its removal.
        for (auto& [id, fn] : s.observers) observers.push_back(fn);
    }
    if (webview) webview(r);
    for (auto& fn : observers) fn(r);
}

void set_stdout(bool on) {
    std::lock_guard<std::mutex> l(state().m);
    state().to_stdout = on;
}

void set_stdout_level(Level lowest) {
    std::lock_guard<std::mutex> l(state().m);
    state().stdout_lowest = lowest;
}

Level stdout_level_from(const char* setting) {
    // Null becomes the empty string, which matches no name and gives Info. The match is exact, so
    // "WARN" gives Info too.
    const std::string_view s = setting ? setting : "";
    const std::pair<std::string_view, Level> names[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}};
    for (const auto& [name, level] : names)
        if (s == name) return level;
    return Level::Info;
}

void set_file(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> l(state().m);
    state().file = file;
    // Only the folders are made here; the file itself appears with the first line written.
    if (!file.empty()) make_private_dirs(file.parent_path());
}

void set_webview_sink(std::function<void(const Record&)> sink) {
    std::lock_guard<std::mutex> l(state().m);
    state().webview = std::move(sink);
}

int add_observer(std::function<void(const Record&)> fn) {
    std::lock_guard<std::mutex> l(state().m);
    int id = state().next_id++;
    state().observers[id] = std::move(fn);
    return id;
}

void remove_observer(int id) {
    std::lock_guard<std::mutex> l(state().m);
    state().observers.erase(id);
}

void fatal(std::string_view message) {
    // The precision bounds the print, because a string_view need not end in NUL.
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, hence the flushes
    // before it.
    std::_Exit(101);
}

}  // namespace corvanta::fw::log
