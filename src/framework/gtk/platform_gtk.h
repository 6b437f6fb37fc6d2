#pragma once
// GTK3 + WebKitGTK platform: a single-instance GtkApplication, one web view per window, the
// "app" page scheme, the script-message bridge, WebDriver automation behind --automation.
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"

typedef struct _WebKitWebView WebKitWebView;

namespace corvanta::fw::gtk {

struct Options {
    std::vector<std::string> argv;  // program arguments (argv[0] first)
    std::string application_id;
    std::string automation_name = "corvanta";  // browserName a WebDriver client sends
};

// True when the arguments ask for automation (--automation).
bool wants_automation(const std::vector<std::string>& argv);

std::unique_ptr<Platform> make_platform(Options opts);

// Turns on media capture in `view` and answers its permission requests: the microphone for the
// local pages of the window "main" only, everything else refused.
void answer_permission_requests(WebKitWebView* view, const std::string& window_label);

}  // namespace corvanta::fw::gtk
