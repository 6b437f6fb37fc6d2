#pragma once
// GTK3 + WebKitGTK platform: a single-instance GtkApplication, one web view per window, the
// "app" page scheme, the script-message bridge, WebDriver automation behind --automation.
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"

namespace corvanta::fw::gtk {

struct Options {
    std::vector<std::string> argv;  // program arguments (argv[0] first)
    std::string application_id;
    bool automation = false;                   // WebDriver may drive the windows (tests only)
    std::string automation_name = "corvanta";  // browserName a WebDriver client sends
};

std::unique_ptr<Platform> make_platform(Options opts);

}  // namespace corvanta::fw::gtk
