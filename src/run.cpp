// Start-up: facilities, the context on its own thread, the application and its event loop.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "context/app_context.h"
#include "framework/command_line.h"
#include "framework/gtk/platform_gtk.h"
#include "lib.h"
#include "platform/audio/device.h"

namespace corvanta {

namespace {

constexpr std::chrono::milliseconds kExitGrace{2000};
constexpr auto kChildGrace = std::chrono::milliseconds(3000);
// Blocks from this size up are mapped on their own and go back to the system when freed, on
// whichever thread frees them; glibc would otherwise raise the bound to 32 MiB after the first
// large answer and keep every later one in a worker's arena.
constexpr int kOwnMappingFrom = 1 << 20;

std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t p; in >> p;) out.push_back(p);
    }
    return out;
}

// The web engine's helper processes end on their own once the engine is released (after
// writing what they hold); reap them, and end only what is still there after a while.
void end_helper_processes() {
    auto deadline = std::chrono::steady_clock::now() + kChildGrace;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (own_children().empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t p : own_children()) ::kill(p, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

void run(int argc, char** argv, RunHooks hooks) {
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    std::vector<std::string> args(argv, argv + argc);
    const bool automation = fw::wants_automation(args);
    // The remote inspector would let anyone on this machine drive the app: only for tests.
    if (!automation) unsetenv("WEBKIT_INSPECTOR_SERVER");
    std::vector<fw::Facility> facilities = start_facilities();
    fw::Context ctx = create_context_on_thread(build_app_context);
    if (hooks.context) hooks.context(ctx);
    fw::App::Handler dispatcher = command_dispatcher;
    if (hooks.extra_commands.size()) {
        auto extra = fw::table_dispatcher(std::make_shared<const fw::CommandTable>(std::move(hooks.extra_commands)));
        dispatcher = [extra](fw::Invocation& inv) { return extra(inv) || command_dispatcher(inv); };
    }
    std::string id = ctx.identifier;
    auto paths = fw::resolve_paths(id);
    fw::gtk::Options opts;
    opts.argv = args;
    opts.automation = automation;
    opts.application_id = id;
    auto platform = fw::gtk::make_platform(std::move(opts));
    fw::App app(std::move(ctx), std::move(paths), std::move(facilities), dispatcher, app_setup,
                std::move(platform));
    int code = app.run();
    // As when the window closes: children ended, tasks given a moment, streams closed and
    // recordings finalised; what is still running after that is dropped with the process.
    app.shutdown(kExitGrace);
    audio::stop_hand_off();
    end_helper_processes();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace corvanta
