#pragma once
// Standard output while alive: the commands' progress lines, whichever thread prints them.
#include <gtest/gtest.h>

#include <string>

namespace corvanta::testing {

struct Console {
    Console() { ::testing::internal::CaptureStdout(); }
    std::string take() { return ::testing::internal::GetCapturedStdout(); }
};

}  // namespace corvanta::testing
