#pragma once
// Ctrl+V to the window that has the input focus, through the XTest extension on an X
// connection of our own.
#include <optional>
#include <string>

namespace corvanta::input {

struct PasteFailure {
    enum class Kind {
        Unavailable,  // no X display, or no XTest on it
        Refused,      // the server refused the keys
    } kind;
    std::string message;
};

// Control_L down, v down, v up, Control_L up; returns once the server has taken all four.
// `display`: an X display name; empty: $DISPLAY.
std::optional<PasteFailure> send_paste(const std::string& display = {});

}  // namespace corvanta::input
