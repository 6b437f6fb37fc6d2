// The settings store: files it cannot read are kept as they are, and none of it recurses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "framework/store.h"
#include "support/folder_fixture.h"
#include "support/nested_json.h"
#include "support/small_stack.h"

namespace fw = corvanta::fw;
using corvanta::testing::on_small_stack;

using StoreTest = corvanta::testing::FolderFixture;
TEST_F(StoreTest, MissingOrGarbageFileIsLeftUntouchedUntilAKeyChanges) {
    // Opening a missing file must not create it; the first changed key does that further down.
    auto missing = fw::Store::open(dir / "settings.json");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
    {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // store opens it.
        std::ofstream(dir / "garbage.json") << "{not json";
    }
    auto g = fw::Store::open(dir / "garbage.json");
    EXPECT_EQ(read(dir / "garbage.json"), "{not json");
    ASSERT_TRUE(missing->set("theme", "dark").ok());
    EXPECT_EQ(read(dir / "settings.json"), "{\n  \"theme\": \"dark\"\n}");
    auto before = std::filesystem::last_write_time(dir / "settings.json");
    // Moving the time back an hour makes any rewrite visible, even on a file system with coarse
    // timestamps. Setting the same value again must then leave the time alone.
    std::filesystem::last_write_time(dir / "settings.json", before - std::chrono::hours(1));
    ASSERT_TRUE(missing->set("theme", "dark").ok());
    EXPECT_EQ(std::filesystem::last_write_time(dir / "settings.json"), before - std::chrono::hours(1));
}

TEST_F(StoreTest, AFileDeeperThanAPageMaySendIsUnreadableAndKept) {
    for (size_t levels : corvanta::testing::kDepthRows) {
        SCOPED_TRACE(levels);
        const auto file = dir / ("deep-" + std::to_string(levels) + ".json");
        const std::string text = corvanta::testing::deep_object(R"("theme":"dark")", levels);
        std::ofstream(file, std::ios::binary) << text;
        // Declared outside the lambda so the store outlives the small stack and can be checked on
        // the normal one.
        std::shared_ptr<fw::Store> s;
        // Whatever is kept is copied out and written back; none of it may recurse past the bound.
        ASSERT_TRUE(on_small_stack(512 * 1024, [&] {
            s = fw::Store::open(file);
            if (auto x = s->get("x")) (void)fw::dump(*x);
        }));
        const bool readable = levels <= fw::kMaxArgDepth;
        // A file past the depth bound opens as an empty store rather than failing, so no keys are
        // listed. At or below the bound both top-level keys appear.
        EXPECT_EQ(s->keys(), readable ? std::vector<std::string>({"theme", "x"}) : std::vector<std::string>{});
        EXPECT_EQ(read(file), text);  // opening never writes
    }
}
