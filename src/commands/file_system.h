#pragma once
#include "framework/command.h"

namespace corvanta::commands {

// The desktop services around the application's files: folders, configuration, links, files,
// the project tree, the folder picker and file watching.
void declare_file_system(fw::CommandTable& t);

}  // namespace corvanta::commands
