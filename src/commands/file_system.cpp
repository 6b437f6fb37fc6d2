#include "commands/file_system.h"

#include "commands/file_system/areas.h"

namespace corvanta::commands {

void declare_file_system(fw::CommandTable& t) {
    file_system::declare_folders(t);
}

}  // namespace corvanta::commands
