#pragma once
// System-wide hotkeys: a combination grabbed for the whole desktop, its presses and releases
// handed to the handler bound to it.
#include <functional>
#include <string>

#include "framework/result.h"

namespace corvanta::hotkeys {

enum class KeyState { Pressed, Released };

class GlobalShortcuts {
public:
    // Runs on the backend's own thread, presses and releases in order; `hotkey` is the
    // combination's canonical text.
    using Handler = std::function<void(const std::string& hotkey, KeyState state)>;
    virtual ~GlobalShortcuts() = default;
    // Grabs the combination `accelerator` names and binds `handler` to it.
    virtual fw::Result<void> register_shortcut(const std::string& accelerator, Handler handler) = 0;
    virtual fw::Result<void> unregister_shortcut(const std::string& accelerator) = 0;
};

}  // namespace corvanta::hotkeys
