#pragma once
// Tests of the desktop session. Without one they are skipped on a developer's machine and fail
// in CI, which always starts one (scripts/services.sh): a missing display there is a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace corvanta::testing {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string_view(ci) != "false" && std::string_view(ci) != "0";
}

}  // namespace corvanta::testing

// In a test or a fixture's SetUp: returns from it when `present` is false.
#define CORVANTA_NEEDS_DESKTOP(present)                                                         \
    do {                                                                                        \
        if (!(present)) {                                                                       \
            if (::corvanta::testing::in_ci()) FAIL() << "no desktop session in CI (no display)"; \
            GTEST_SKIP() << "needs the desktop session";                                        \
        }                                                                                       \
    } while (0)
