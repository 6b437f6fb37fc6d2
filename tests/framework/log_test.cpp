// The log: the file's size limit and rotation, one line per record in every target.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log.h"
#include "support/folder_fixture.h"

namespace fw = corvanta::fw;

using LogTest = corvanta::testing::FolderFixture;
// Writes 400 records of over 300 bytes each, more than 120,000 bytes in all, to push the file past
// its limit. A missing rotated file makes file_size throw, which fails the test.
TEST_F(LogTest, FileStaysWithinLimitAndRotates) {
    fw::log::set_stdout(false);
    fw::log::set_file(dir / "corvanta.log");
    std::string chunk(300, 'x');
    for (int i = 0; i < 400; ++i) fw::log::trace("corvanta_app_lib", chunk);
    // The log is shared by the whole process, so the file and stdout are set back for the tests
    // that follow.
    fw::log::set_file({});
    fw::log::set_stdout(true);
    EXPECT_LE(std::filesystem::file_size(dir / "corvanta.log"), fw::log::kFileLimit);
    EXPECT_LE(std::filesystem::file_size(dir / "corvanta.log.1"), fw::log::kFileLimit);
    // The old file must be nearly full: rotation waits until the next record no longer fits, and
    // one record with its prefix stays under 400 bytes.
    EXPECT_GT(std::filesystem::file_size(dir / "corvanta.log.1"), fw::log::kFileLimit - 400);
    EXPECT_NE(read(dir / "corvanta.log").find("[corvanta_app_lib][TRACE] xxx"), std::string::npos);
}

TEST_F(LogTest, EveryRecordIsOneLineInAllThreeTargets) {
    struct Case { std::string message, line; };
    // Line breaks, control characters and the Unicode separators U+2028, U+2029 and U+0085 are
    // escaped; a tab, ordinary non-ASCII text and U+2027, just before the separators, pass
    // unchanged. The NUL row gives its length, or the string would end at "a".
    const Case cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("a\0b", 3), "a\\u{0}b"},
        {"a\x1b[31mb\x7f", "a\\u{1b}[31mb\\u{7f}"},
        {"a\u2028b\u2029c\u0085d", "a\\u{2028}b\\u{2029}c\\u{85}d"},
        {"tab\tstays", "tab\tstays"},
        {"é ok \u2027", "é ok \u2027"},
    };
    auto file = dir / "private" / "logs" / "corvanta.log";
    fw::log::set_file(file);
    std::vector<std::string> viewed;
    // The sink is handed the message already escaped, without tag or level, so it is compared with
    // the bare line.
    fw::log::set_webview_sink([&](const fw::log::Record& r) { viewed.push_back(r.message); });
    ::testing::internal::CaptureStdout();
    // The target name holds a line break too, as it could split a record just like the message.
    for (const auto& c : cases) fw::log::warn("t\nforged", c.message);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The sink refers to the local `viewed`, so it must be gone before the test returns.
    fw::log::set_webview_sink(nullptr);
    fw::log::set_file({});
    std::string written = read(file);
    for (const std::string* text : {&out, &written}) {
        std::istringstream lines(*text);
        std::string line;
        size_t i = 0;
        while (std::getline(lines, line)) {
            // A record broken in two would give more lines than cases; stopping here also keeps
            // the index inside the table.
            ASSERT_LT(i, std::size(cases)) << line;
            // Only the end is compared, so whatever stands before the target name is left open.
            EXPECT_TRUE(line.ends_with("[t\\nforged][WARN] " + cases[i].line)) << line;
            ++i;
        }
        EXPECT_EQ(i, std::size(cases));
    }
    ASSERT_EQ(viewed.size(), std::size(cases));
    for (size_t i = 0; i < viewed.size(); ++i) EXPECT_EQ(viewed[i], cases[i].line);
    namespace fs = std::filesystem;
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    // The file may be read and written by its owner alone, and both folders above it are closed to
    // everyone else.
    EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(file.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(dir / "private"), fs::perms::owner_all);
}
