#pragma once
#include "framework/command.h"

namespace corvanta::commands {

// What machine the program runs on: memory, processors, processes, capabilities.
void declare_system(fw::CommandTable& t);

}  // namespace corvanta::commands
