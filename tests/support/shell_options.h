#pragma once
// The program's own facilities and setup hook, for tests that call through the whole command table.
#include "lib.h"
#include "support/test_app.h"

namespace corvanta::testing {

inline TestAppOptions shell_options() {
    TestAppOptions o;
    o.facilities = corvanta::start_facilities();
    o.setup = corvanta::app_setup;
    return o;
}

}  // namespace corvanta::testing
