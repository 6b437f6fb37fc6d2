// The real program for end-to-end runs that need a service of their own:
// --transcription-host=URL replaces the build setting, and "answer_after" answers {ms} later.
#include <chrono>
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
    hooks.extra_commands.add("answer_after", [](uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
    }, corvanta::fw::arg<uint32_t>("ms"));
    corvanta::run(static_cast<int>(args.size() - 1), args.data(), std::move(hooks));
}
