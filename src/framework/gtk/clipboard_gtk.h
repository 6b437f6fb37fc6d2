#pragma once
// The GTK clipboard (CLIPBOARD selection) for workers: each request is posted to the thread that
// runs GTK's main loop and answered from GTK's own asynchronous callbacks, never a nested loop.
#include <memory>

#include "framework/clipboard.h"

namespace corvanta::fw::gtk {

std::unique_ptr<ClipboardAccess> make_clipboard();

}  // namespace corvanta::fw::gtk
