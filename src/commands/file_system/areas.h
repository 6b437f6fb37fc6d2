#pragma once
// The areas of the file_system module; each lives in its own source file beside this header.
#include <memory>

#include "framework/command.h"
#include "framework/facilities.h"

namespace corvanta::commands::file_system {

void declare_folders(fw::CommandTable& t, std::shared_ptr<fw::Desktop> desktop);
void declare_files(fw::CommandTable& t);
void declare_file_tree(fw::CommandTable& t);
void declare_picker(fw::CommandTable& t);
void declare_watching(fw::CommandTable& t);

}  // namespace corvanta::commands::file_system
