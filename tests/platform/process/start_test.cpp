/*
 * Starts programs with start_detached, which gives back a pid on success and keeps no handle for
 * the caller. One test looks at the lookup on PATH and at the reaping, the other at the arguments
 * and standard streams, which a small script writes to a file for the test to read.
 */
#include "platform/process/start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/env_override.h"
#include "support/reaped.h"
#include "support/temp_dir.h"

using namespace corvanta::platform;
using corvanta::testing::eventually_reaped;

TEST(StartDetached, FoundOnPathAndReapedWhenItEnds) {
    auto r = start_detached("true");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(eventually_reaped(*r));  // no zombie left behind

    auto missing = start_detached("corvanta-no-such-program");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A program found on PATH gets its arguments as given and /dev/null for its standard streams;
// without PATH nothing is found.
TEST(StartDetached, ArgumentsAsGivenAndStreamsOnDevNull) {
    corvanta::testing::TempDir bin;
    const auto program = bin.path / "settings-window";
    const auto noted = bin.path / "noted";
    // The script sets its own PATH because the override below leaves only the temporary folder on
    // it, where readlink and mv are not found. It writes to a .tmp name and renames it, so once
    // the noted file exists it is complete.
    std::ofstream(program) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                           << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                           << "{ printf '%s\\n' \"$@\"; echo \"$fds\"; } > \"" << noted.string() << ".tmp\"\n"
                           << "mv \"" << noted.string() << ".tmp\" \"" << noted.string() << "\"\n";
    ::chmod(program.c_str(), 0755);
    {
        corvanta::testing::EnvOverride path("PATH", bin.path.c_str());
        auto r = start_detached("settings-window", {"--tab=4", "two words", "$HOME"});
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Nothing reports the end of a detached program, so the file is polled for about 5 seconds
    // (500 times 10 ms).
    for (int i = 0; i < 500 && !std::filesystem::exists(noted); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(noted);
    // "two words" stays one argument and $HOME stays literal, which shows that no shell splits or
    // expands the arguments on the way.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "--tab=4\ntwo words\n$HOME\n/dev/null\n/dev/null\n/dev/null\n");

    corvanta::testing::EnvOverride no_path("PATH", "");
    auto missing = start_detached("settings-window");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
