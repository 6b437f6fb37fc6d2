// Start-up: facilities, the context on its own thread, the application and its event loop.
#include <cstdio>
#include <cstdlib>

#include "context/app_context.h"
#include "framework/gtk/platform_gtk.h"
#include "lib.h"

namespace corvanta {

void run(int argc, char** argv, RunHooks hooks) {
    std::vector<std::string> args(argv, argv + argc);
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
    opts.application_id = id;
    auto platform = fw::gtk::make_platform(std::move(opts));
    fw::App app(std::move(ctx), std::move(paths), std::move(facilities), dispatcher, app_setup,
                std::move(platform));
    int code = app.run();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace corvanta
