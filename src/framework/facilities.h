#pragma once
// The framework's facilities, registered by name. Each gains commands as the app needs them.
#include "framework/app.h"

namespace corvanta::fw {

Facility facility_opener();
Facility facility_fs();
Facility facility_dialog();
Facility facility_clipboard();
Facility facility_global_shortcut();
Facility facility_notification();
Facility facility_process();
Facility facility_os();
Facility facility_http();
Facility facility_deep_link();
Facility facility_shell();
Facility facility_store();
Facility facility_log();
// Events between pages and the core (listen/unlisten/emit/emit_to); always present.
Facility facility_event();

}  // namespace corvanta::fw
