#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window of a connection of our own,
// served by a thread of its own (never GTK's display or main thread).
#include <memory>

#include "platform/hotkeys/hotkeys.h"

namespace corvanta::hotkeys {

// Opens its connection at the first registration; without a display every registration fails.
std::shared_ptr<GlobalShortcuts> x11_global_shortcuts();

}  // namespace corvanta::hotkeys
