#pragma once
// Ctrl+V to the window the user is working in.
#include <memory>
#include <string>

#include "framework/result.h"

namespace corvanta::input {

// Why send refused: the keys would have reached only this program's own windows.
inline constexpr const char* kNoOtherWindow = "there is no window of another program to paste into";

class PasteSender {
public:
    virtual ~PasteSender() = default;
    // Opens what the keys go through: an error when there is no X display or no XTest on it.
    virtual fw::Result<void> open() = 0;
    // Control_L down, v down, v up, Control_L up, once open, to the active window; when that is
    // one of this process's own (its Paste button was clicked), to the other program's window
    // raised last before it, activated first. Returns when the server has taken all four keys.
    // kNoOtherWindow when there is no such window; another error when the server refuses.
    virtual fw::Result<void> send() = 0;
};

// Through the XTest extension on an X connection of its own; `display` empty: $DISPLAY.
std::unique_ptr<PasteSender> xtest_paste_sender(const std::string& display = {});

}  // namespace corvanta::input
