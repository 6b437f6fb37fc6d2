// The application's folders as the commands hand them out.
#include "commands/file_system/folders.h"

#include <gtest/gtest.h>

#include <chrono>

// Checks that the name carries whole milliseconds, cutting off the rest: 1999999 microseconds give
// 1999. One microsecond before 1970 must be an error, not rounded to 0.
TEST(ScreenshotName, MillisecondsSince1970) {
    using namespace std::chrono;
    namespace f = corvanta::commands::file_system;
    const system_clock::time_point epoch{};
    EXPECT_EQ(f::screenshot_file_name(epoch).value(), "screenshot_0.png");
    EXPECT_EQ(f::screenshot_file_name(epoch + microseconds(1999999)).value(), "screenshot_1999.png");
    EXPECT_EQ(f::screenshot_file_name(epoch - microseconds(1)).error(),
              "Failed to save screenshot: system clock is before 1970");
}
