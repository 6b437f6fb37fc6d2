/*
 * Declares the window commands' registration and the record that carries a window's outer position
 * and size.
 */
#pragma once
#include <cstdint>

#include "framework/command.h"

namespace corvanta::commands {

struct WindowBounds {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
CORVANTA_RECORD(WindowBounds, x, y, width, height)

void declare_window(fw::CommandTable& t);

}  // namespace corvanta::commands
