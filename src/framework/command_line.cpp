/*
 * Looks for one exact switch among the arguments, skipping the program name.
 */
#include "framework/command_line.h"

namespace corvanta::fw {

bool wants_automation(const std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == "--automation") return true;
    return false;
}

}  // namespace corvanta::fw
