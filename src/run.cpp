// Start-up: facilities, the context on its own thread, the application and its event loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "context/app_context.h"
#include "framework/gtk/platform_gtk.h"
#include "lib.h"
#include "platform/audio/device.h"

namespace corvanta {

namespace {
constexpr std::chrono::milliseconds kExitGrace{2000};
}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<fw::Facility> facilities = start_facilities();
    fw::Context ctx = create_context_on_thread(build_app_context);
    std::string id = ctx.identifier;
    auto paths = fw::resolve_paths(id);
    fw::gtk::Options opts;
    opts.argv = args;
    opts.application_id = id;
    auto platform = fw::gtk::make_platform(std::move(opts));
    fw::App app(std::move(ctx), std::move(paths), std::move(facilities), command_dispatcher, app_setup,
                std::move(platform));
    int code = app.run();
    // As when the window closes: children ended, tasks given a moment, streams closed and
    // recordings finalised; what is still running after that is dropped with the process.
    app.shutdown(kExitGrace);
    audio::stop_hand_off();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace corvanta
