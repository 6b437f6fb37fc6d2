/*
 * Assembles what the application starts with: the list of facilities, the command table, the
 * managed state and the context. The table is built once, by whichever of command_table() and
 * command_dispatcher() runs first, and both use that one object. app_setup() works on an App whose
 * paths are already resolved, and gives the recorder, VAD, system audio and audio feedback the
 * same audio host. create_context_on_thread() blocks its caller until the context is ready; an
 * exception from the body ends the process instead of reaching the caller.
 */
#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/audio_feedback.h"
#include "commands/auth.h"
#include "commands/clipboard.h"
#include "commands/file_system.h"
#include "commands/global_shortcuts.h"
#include "commands/meeting.h"
#include "commands/meeting_insights.h"
#include "commands/monitor.h"
#include "commands/native_audio.h"
#include "commands/permissions.h"
#include "commands/screenshot.h"
#include "commands/secure_storage.h"
#include "commands/screen_recording.h"
#include "commands/shared_state.h"
#include "commands/system.h"
#include "commands/system_audio.h"
#include "commands/transcription.h"
#include "commands/vad_native.h"
#include "commands/whisper_client.h"
#include "commands/whisper_local.h"
#include "commands/updater.h"
#include "commands/window.h"
#include "context/app_context.h"
#include "framework/facilities.h"
#include "framework/log.h"
#include "platform/hotkeys/x11_shortcuts.h"
#include "platform/x11/x11.h"
#include "platform/process/process.h"

namespace corvanta {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// Handed to table_dispatcher beside the table. They are fixed by hand, not computed from kModules,
// so check them when a command name is added or changed.
constexpr size_t kMinName = 5, kMaxName = 31;

// The command table, module by module.
const fw::Declare kModules[] = {
    commands::declare_window,
    commands::declare_updater,
    commands::declare_auth,
    commands::declare_monitor,
    commands::declare_vad_native,
    commands::declare_transcription,
    commands::declare_native_audio,
    commands::declare_system_audio,
    commands::declare_audio_feedback,
    commands::declare_whisper_local,
    commands::declare_file_system,
    commands::declare_secure_storage,
    commands::declare_global_shortcuts,
    commands::declare_system,
    commands::declare_clipboard,
    commands::declare_permissions,
    commands::declare_screenshot,
    commands::declare_meeting,
    commands::declare_screen_recording,
};

// Declared noreturn, so callers go straight on without a return or an else after it.
[[noreturn]] void fatal(const std::string& message) { fw::log::fatal(message); }

}  // namespace

std::vector<fw::Facility> start_facilities() {
    std::vector<fw::Facility> f;
    f.push_back(fw::facility_opener());
    f.push_back(fw::facility_fs());
    f.push_back(fw::facility_dialog());
    f.push_back(fw::facility_clipboard());
    f.push_back(fw::facility_global_shortcut());
    f.push_back(fw::facility_notification());
    f.push_back(fw::facility_process());
    f.push_back(fw::facility_os());
    f.push_back(fw::facility_http());
    f.push_back(fw::facility_deep_link());
    f.push_back(fw::facility_shell());
    f.push_back(fw::facility_store());
    f.push_back(fw::facility_log());
    return f;
}

const fw::CommandTable& command_table() {
    // A function-local static: concurrent first calls wait for one build, which runs the declare
    // functions in the order of kModules. The table is const afterwards.
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        for (auto declare : kModules) declare(t);
        return t;
    }();
    return table;
}

bool command_dispatcher(fw::Invocation& inv) {
    // The deleter does nothing because the table is a static that the shared_ptr must not free.
    // The table is complete before this static is, so at exit it is destroyed after the dispatcher
    // that points to it.
    static const auto dispatch =
        fw::table_dispatcher(std::shared_ptr<const fw::CommandTable>(&command_table(), [](const fw::CommandTable*) {}),
                             kMinName, kMaxName);
    return dispatch(inv);
}

void app_setup(fw::App& app) {
    using namespace commands;
    // Checked first because the settings store below is opened under app_config.
    if (!app.paths_error().empty()) fatal("Failed to get app config dir");
    // GTK has opened its display by now, so its handler is the one ours passes foreign errors to.
    x11::install_error_handler();
    // The store stays with the store facility; the core reads and writes no key of it.
    (void)app.stores().open(app.paths().app_config / "settings.json");

    app.manage(std::make_shared<MeetingState>(), "MeetingState");
    app.manage(std::make_shared<ChunkAnswers>(), "ChunkAnswers");
    app.manage(std::make_shared<ShortcutState>(), "ShortcutState");
    app.manage(hotkeys::x11_global_shortcuts(), "GlobalShortcuts");  // no hotkey until a command registers one
    app.manage(std::make_shared<ClipboardState>(), "ClipboardState");
    app.manage(make_transcription_state(), "TranscriptionState");
    auto host = audio::default_host();
    app.manage(make_recorder_state(host), "RecorderState");
    // WHISPER_API_URL first, then WHISPER_API_KEY; read once, here.
    auto vad_config = make_vad_config(fw::process_env, speech::transcription_endpoint(app.setting("transcription_host")));
    app.manage(make_vad_state(std::move(vad_config), host), "VadState");
    app.manage(make_system_audio_state(host), "SystemAudioState");
    app.manage(std::make_shared<DaemonState>(), "DaemonState");
    setup_audio_feedback(app, host);  // registers the service only when its output stream starts

    // The listener keeps a reference to app, not a copy, so app must outlive every delivery of the
    // event.
    app.listen(fw::kDeepLinkEvent, [&app](const std::string& payload) { on_deep_link_url(app, payload); });
    // Children end first: a task reading a child's output finishes only when the child does.
    app.on_shutdown(platform::end_children);
}

fw::Context create_context_on_thread(const std::function<fw::Context()>& body) {
    struct Job {
        const std::function<fw::Context()>* body;
        fw::Context result;
        // Written by the new thread and read after pthread_join, which orders the two accesses, so
        // no atomic or lock is needed.
        bool panicked = false;
    } job{&body, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t th;
    // std::thread cannot set a stack size, hence pthreads. If setting the size fails, the || skips
    // the creation and both failures end in the same fatal call. Passing the address of the local
    // job is sound because this function joins the thread before it returns.
    if (pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&th, &attr, [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->result = (*j->body)();
            } catch (...) {
                // An exception leaving a thread's start function would call std::terminate, so it
                // is only noted here and handled after the join.
                j->panicked = true;
            }
            return nullptr;
        }, &job) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(th, nullptr);
    if (job.panicked) {
        std::fputs("the generated application context panicked during its creation\n", stderr);
        std::fflush(stderr);
        // _Exit runs no static destructors or atexit handlers.
        std::_Exit(101);
    }
    // The result is a member of job, not a local variable itself, so without std::move it would be
    // copied.
    return std::move(job.result);
}

}  // namespace corvanta
