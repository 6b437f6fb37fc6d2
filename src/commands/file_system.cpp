#include "commands/file_system.h"

#include "commands/file_system/areas.h"

namespace corvanta::commands {

void declare_file_system(fw::CommandTable& t) {
    file_system::declare_folders(t);
    file_system::declare_files(t);
    file_system::declare_file_tree(t);
    file_system::declare_picker(t);
    file_system::declare_watching(t);
}

}  // namespace corvanta::commands
