#pragma once
// The hotkey notation: modifiers, then one key, joined by "+", case-insensitive.
#include <string>
#include <string_view>

#include "framework/result.h"

namespace corvanta::hotkeys {

enum Modifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

struct Accelerator {
    unsigned modifiers = 0;
    std::string key;  // canonical key name: "A", "7", "F9", "Space", "PageUp", "/"...

    // Ctrl, Alt, Shift, Super, then the key.
    std::string text() const;
    bool operator==(const Accelerator&) const = default;
};

fw::Result<Accelerator> parse_accelerator(std::string_view text);

// The refusal of a combination already held under another accelerator text.
std::string already_registered(const std::string& accelerator, const std::string& held_as);

}  // namespace corvanta::hotkeys
