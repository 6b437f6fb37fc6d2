#pragma once
// What the program's arguments ask of the framework, read once at start-up.
#include <string>
#include <vector>

namespace corvanta::fw {

// True when an argument after argv[0] is "--automation", exactly: WebDriver may then drive the
// windows and the remote inspector is left on (testing only).
bool wants_automation(const std::vector<std::string>& argv);

}  // namespace corvanta::fw
