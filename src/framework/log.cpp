#include "framework/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "framework/json.h"

namespace corvanta::fw::log {
namespace {

struct State {
    std::mutex m;
    bool to_stdout = true;
    std::filesystem::path file;
    std::function<void(const Record&)> webview;
    std::map<int, std::function<void(const Record&)>> observers;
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
    if (ec) size = 0;
    std::string text = line;
    if (text.size() > kFileLimit) text = text.substr(0, kFileLimit - 1) + "\n";
    if (size + text.size() > kFileLimit) {
        auto old = file;
        old += ".1";
        std::filesystem::rename(file, old, ec);
    }
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

}  // namespace

std::string module_target(std::string_view module) {
    return std::string(kRootTarget) + "::commands::" + std::string(module);
}

void write(Level level, std::string_view target, std::string_view message) {
    Record r{level, std::string(target), lossy(message)};
    auto& s = state();
    std::function<void(const Record&)> webview;
    std::vector<std::function<void(const Record&)>> observers;
    {
        std::lock_guard<std::mutex> l(s.m);
        std::string line = line_for(r);
        if (s.to_stdout) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (!s.file.empty()) append_file(s.file, line);
        webview = s.webview;
        for (auto& [id, fn] : s.observers) observers.push_back(fn);
    }
    if (webview) webview(r);
    for (auto& fn : observers) fn(r);
}

void set_stdout(bool on) {
    std::lock_guard<std::mutex> l(state().m);
    state().to_stdout = on;
}

void set_file(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> l(state().m);
    state().file = file;
    if (!file.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
    }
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
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace corvanta::fw::log
