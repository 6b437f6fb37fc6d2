// The program's folders from the environment.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "framework/paths.h"

namespace fw = corvanta::fw;

TEST(Paths, FoldersFollowXdgAndFailWithoutABase) {
    // Builds a lookup over a fixed map. The map is captured by value because the returned function
    // outlives the argument it was made from.
    auto env = [](std::map<std::string, std::string> m) {
        return [m](const char* n) -> std::optional<std::string> {
            auto it = m.find(n);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    // With HOME alone, the data base is .local/share below it and the temporary folder is /tmp.
    auto p = fw::resolve_paths("com.corvanta.assistant", env({{"HOME", "/home/u"}}));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->app_config, "/home/u/.local/share/com.corvanta.assistant");
    EXPECT_EQ(p->app_data, p->app_config);
    EXPECT_EQ(p->app_log, "/home/u/.local/share/com.corvanta.assistant/logs");
    EXPECT_EQ(p->temp, "/tmp");
    // XDG_DATA_HOME and TMPDIR each take precedence over those defaults.
    p = fw::resolve_paths("id", env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"TMPDIR", "/t"}}));
    EXPECT_EQ(p->roaming_base, "/d");
    EXPECT_EQ(p->temp, "/t");
    EXPECT_FALSE(fw::resolve_paths("id", env({})).ok());
    // A relative HOME is refused just like a missing one.
    EXPECT_FALSE(fw::resolve_paths("id", env({{"HOME", "relative"}})).ok());
}
