// Updating is not available in this build: both actions report it and fail.
#include "commands/updater.h"

#include "framework/app.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {

namespace {

constexpr const char* kNotEnabled = "Updater feature not enabled";

// The failure is told in three ways: printed, sent as an event for listeners, and returned to the
// caller. The text is the same in each, so the page can handle either the event or the error.
fw::Result<void> fail_update(fw::App& app, const char* first_line) {
    print_line(first_line);
    print_line(kNotEnabled);
    app.emit(kUpdateErrorEvent, fw::Json(kNotEnabled));
    return fw::Error(kNotEnabled);
}

fw::Result<void> check_for_updates(fw::App& app) { return fail_update(app, "Checking for updates with the built-in updater..."); }
fw::Result<void> install_update(fw::App& app) { return fail_update(app, "Installing update..."); }

UpdateStatus get_update_status(fw::App& app) {
    UpdateStatus s;
    // Without a version in the app's context this says "unknown"; the other fields keep the
    // defaults of UpdateStatus.
    s.current_version = app.context().version.value_or("unknown");
    return s;
}

}  // namespace

void declare_updater(fw::CommandTable& t) {
    t.add("check_for_updates", check_for_updates, fw::app_handle);
    t.add("get_update_status", get_update_status, fw::app_handle);
    t.add("install_update", install_update, fw::app_handle);
}

}  // namespace corvanta::commands
