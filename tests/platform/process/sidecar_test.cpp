/*
 * Checks locate_sidecar first with its default folder, where it must find the helper next to the
 * test executable, and then with a table of names and folders that must each be refused with an
 * exact message. The refused cases cover a missing file, a file of the wrong kind or mode, a
 * malformed name and a folder that is not absolute.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "framework/paths.h"
#include "support/temp_dir.h"

using namespace corvanta::platform;
using corvanta::testing::TempDir;

namespace {

const char* const kSidecar = "corvanta-monitor";

std::filesystem::path fixture() { return corvanta::fw::executable_dir() / kSidecar; }

}  // namespace

TEST(LocateSidecar, FindsOnlyAnExecutableFileInTheFolder) {
    auto found = locate_sidecar(kSidecar);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, fixture());

    TempDir dir;
    std::ofstream(dir.path / "plain") << "#!/bin/sh\n";
    // The folder gets mode 0755, so it passes a check for execute permission and only the test for
    // a regular file can turn it down.
    std::filesystem::create_directory(dir.path / "folder");
    ::chmod((dir.path / "folder").c_str(), 0755);
    const std::string d = dir.path.string();

    struct Case {
        std::string name;
        std::filesystem::path dir;
        std::string error;
    } cases[] = {
        {kSidecar, dir.path, "sidecar program \"corvanta-monitor\" not found at " + d + "/corvanta-monitor"},
        {"plain", dir.path, "sidecar program " + d + "/plain is not executable"},
        {"folder", dir.path, "sidecar program " + d + "/folder is not a regular file"},
        {"../bin/sh", dir.path, "invalid sidecar program name \"../bin/sh\""},
        {"", dir.path, "invalid sidecar program name \"\""},
        {kSidecar, "relative/dir",
         "cannot find sidecar program \"corvanta-monitor\": the folder of this program's executable is unknown"},
    };
    for (const auto& c : cases) {
        auto r = locate_sidecar(c.name, c.dir);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
}
