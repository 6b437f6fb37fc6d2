/*
 * Registers the commands of the file-system areas in one table, handing the desktop service to the
 * folders area alone.
 */
#include "commands/file_system.h"

#include "commands/file_system/areas.h"
#include "framework/facilities.h"

namespace corvanta::commands {

void declare_file_system_with(fw::CommandTable& t, FileSystemServices services) {
    // A null desktop, as `{}` leaves it, becomes the system's before the move below.
    if (!services.desktop) services.desktop = fw::system_desktop();
    file_system::declare_folders(t, std::move(services.desktop));
    file_system::declare_files(t);
    file_system::declare_file_tree(t);
    file_system::declare_picker(t);
    file_system::declare_watching(t);
}

void declare_file_system(fw::CommandTable& t) { declare_file_system_with(t, {}); }

}  // namespace corvanta::commands
