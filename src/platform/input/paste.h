#pragma once
// Ctrl+V to the window that has the input focus.
#include <memory>
#include <string>

#include "framework/result.h"

namespace corvanta::input {

class PasteSender {
public:
    virtual ~PasteSender() = default;
    // Opens what the keys go through: an error when there is no X display or no XTest on it.
    virtual fw::Result<void> open() = 0;
    // Control_L down, v down, v up, Control_L up, once open; returns when the server has taken
    // all four. An error when the server refuses them.
    virtual fw::Result<void> send() = 0;
};

// Through the XTest extension on an X connection of its own; `display` empty: $DISPLAY.
std::unique_ptr<PasteSender> xtest_paste_sender(const std::string& display = {});

}  // namespace corvanta::input
