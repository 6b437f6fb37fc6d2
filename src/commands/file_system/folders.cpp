// Where the application keeps its files, the customer configuration, web links and screenshots.
#include "commands/file_system/areas.h"

namespace corvanta::commands::file_system {

void declare_folders(fw::CommandTable&) {}

}  // namespace corvanta::commands::file_system
