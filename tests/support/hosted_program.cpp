// The real program for end-to-end runs that need a service of their own:
// --transcription-host=URL replaces the build setting, "answer_after" answers {ms} later
// (counting its runs by {tag}, which "runs_of" answers), "text_of_size" answers {n} characters
// ({ms} later), "length_of" answers the length of {text}, "echo" answers {value} as it arrived,
// "bytes_of" answers the byte array {data} as it read it,
// "bytes_answer" answers {"data":[...],"n":n,"again":[...]} with {n} bytes (i * 7 & 255) in both
// arrays, as byte parts or, with {text} true, written out as text, "tree_answer" answers {top}
// nodes {"name":"t<i>","children":[...]} of {folders} such nodes of {files} nodes
// {"name":"f<k>","size":k,"children":null} each, and "emit_burst" emits
// {count} events {event} with payloads 0, 1, ... at once.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib.h"

int main(int argc, char** argv) {
    constexpr std::string_view kHost = "--transcription-host=";
    std::string host;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.substr(0, kHost.size()) == kHost) host = a.substr(kHost.size());
        else args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    corvanta::RunHooks hooks;
    hooks.context = [host](corvanta::fw::Context& c) {
        if (!host.empty()) c.settings["transcription_host"] = host;
    };
    // Runs of "answer_after" by their {tag}, for "runs_of".
    static std::mutex runs_lock;
    static std::map<std::string, uint32_t> runs;
    hooks.extra_commands.add("answer_after", [](uint32_t ms, std::optional<std::string> tag) {
        if (tag) {
            std::lock_guard<std::mutex> l(runs_lock);
            ++runs[*tag];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
    }, corvanta::fw::arg<uint32_t>("ms"), corvanta::fw::arg<std::optional<std::string>>("tag"));
    hooks.extra_commands.add("runs_of", [](std::string tag) {
        std::lock_guard<std::mutex> l(runs_lock);
        return runs[tag];
    }, corvanta::fw::arg<std::string>("tag"));
    hooks.extra_commands.add("text_of_size", [](uint32_t n, std::optional<uint32_t> ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms.value_or(0)));
        return std::string(n, 'x');
    }, corvanta::fw::arg<uint32_t>("n"), corvanta::fw::arg<std::optional<uint32_t>>("ms"));
    hooks.extra_commands.add("length_of", [](std::string text) { return static_cast<uint64_t>(text.size()); },
                             corvanta::fw::arg<std::string>("text"));
    hooks.extra_commands.add("echo", [](corvanta::fw::OJson v) { return v; },
                             corvanta::fw::arg<corvanta::fw::OJson>("value"));
    hooks.extra_commands.add("bytes_of", [](std::vector<uint8_t> data) { return data; },
                             corvanta::fw::arg<std::vector<uint8_t>>("data"));
    hooks.extra_commands.add("bytes_answer", [](uint32_t n, std::optional<bool> text) {
        std::vector<uint8_t> data(n);
        for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7);
        corvanta::fw::JsonText out;
        out.text = "{\"data\":";
        corvanta::fw::append_byte_part(out, data);
        out.text += ",\"n\":" + std::to_string(n) + ",\"again\":";
        corvanta::fw::append_byte_part(out, std::move(data));
        out.text += "}";
        if (text.value_or(false)) return corvanta::fw::JsonText{corvanta::fw::with_byte_arrays(std::move(out)), {}, {}};
        return out;
    }, corvanta::fw::arg<uint32_t>("n"), corvanta::fw::arg<std::optional<bool>>("text"));
    hooks.extra_commands.add("tree_answer", [](uint32_t top, uint32_t folders, uint32_t files) {
        auto node = [](std::string name, corvanta::fw::Json children) {
            return corvanta::fw::Json{{"name", std::move(name)}, {"children", std::move(children)}};
        };
        corvanta::fw::Json leaves = corvanta::fw::Json::array();
        for (uint32_t k = 0; k < files; ++k) {
            auto f = node("f" + std::to_string(k), nullptr);
            f["size"] = k;
            leaves.push_back(std::move(f));
        }
        corvanta::fw::Json middle = corvanta::fw::Json::array();
        for (uint32_t k = 0; k < folders; ++k) middle.push_back(node("d" + std::to_string(k), leaves));
        corvanta::fw::Json out = corvanta::fw::Json::array();
        for (uint32_t k = 0; k < top; ++k) out.push_back(node("t" + std::to_string(k), middle));
        return out;
    }, corvanta::fw::arg<uint32_t>("top"), corvanta::fw::arg<uint32_t>("folders"), corvanta::fw::arg<uint32_t>("files"));
    hooks.extra_commands.add("emit_burst", [](corvanta::fw::App& app, std::string event, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) app.emit(event, corvanta::fw::Json(i));
    }, corvanta::fw::app_handle, corvanta::fw::arg<std::string>("event"), corvanta::fw::arg<uint32_t>("count"));
    corvanta::run(static_cast<int>(args.size() - 1), args.data(), std::move(hooks));
}
