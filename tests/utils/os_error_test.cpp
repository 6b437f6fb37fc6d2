#include "utils/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace corvanta {
namespace {

TEST(OsError, MessageThenItsNumberAfterWhatFailed) {
    struct Case {
        int code;
        std::string text;
    } cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {0, "Success (os error 0)"},
        {9999, "Unknown error 9999 (os error 9999)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error(c.code), c.text);
        EXPECT_EQ(os_error("open /x", c.code), "open /x: " + c.text);
    }
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace corvanta
