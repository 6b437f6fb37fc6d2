// The access list: which command each window may call, and the facility commands it opens.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "context/app_context.h"
#include "support/context_app.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::authority;

// Runs the check over commands, windows and origins. A refusal is a message naming the command; no
// value means the call may go on.
TEST(AccessCheck, DecisionTable) {
    struct Case {
        std::string command, window;
        bool local;
        std::optional<std::string> refusal;  // none: passes
    };
    auto refused = [](const std::string& c) { return "Command " + c + " not allowed by ACL"; };
    // Matching is exact: a capital letter in the facility name, a second bar, or the window main2
    // in place of main is refused. Commands without the plugin: prefix pass from any window listed
    // here, even unknown ones, as long as the origin is local. A non-local origin is refused for
    // both kinds.
    const Case cases[] = {
        {"plugin:window|title", "main", true, std::nullopt},
        {"plugin:window|set_size", "main", true, refused("plugin:window|set_size")},
        {"plugin:window|title", "main", false, refused("plugin:window|title")},
        {"plugin:Window|title", "main", true, refused("plugin:Window|title")},
        {"plugin:opener|open_url|x", "main", true, refused("plugin:opener|open_url|x")},
        {"plugin:opener|open_url", "main", true, std::nullopt},
        {"plugin:event|listen", "meeting-overlay", true, refused("plugin:event|listen")},
        {"plugin:event|listen", "main2", true, refused("plugin:event|listen")},
        {"plugin:shell|spawn", "main", true, std::nullopt},
        {"plugin:fs|read_file", "main", true, refused("plugin:fs|read_file")},
        {"plugin:log|log", "main", true, refused("plugin:log|log")},
        {"plugin:", "main", true, refused("plugin:")},
        {"get_app_version", "meeting-overlay", true, std::nullopt},
        {"get_app_version", "main", false, refused("get_app_version")},
        {"no_such_command", "main", true, std::nullopt},  // the dispatcher answers it
    };
    for (const auto& c : cases) {
        fw::CallOrigin o{c.window, c.local ? "app://localhost/" : "http://127.0.0.1:9/", c.local};
        EXPECT_EQ(authority()->check(o, c.command), c.refusal) << c.command << " from " << c.window;
    }
}

// Guards against the list growing unnoticed: the entries are counted per facility, and each must
// hold a single record for the main window with a local origin.
TEST(AccessCheck, OpensTheListedFacilityCommandsOnly) {
    std::map<std::string, int> per;
    const auto& list = authority()->list();
    for (const auto& [key, records] : list.allowed) {
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        // Cuts out the name between the seven characters of "plugin:" and the bar: in
        // "plugin:window|title" the bar is at 13, so six characters are taken, giving "window".
        per[key.substr(7, key.find('|') - 7)]++;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].windows, std::vector<std::string>{"main"});
        EXPECT_EQ(records[0].context, context::AllowedCommand::Origin::Local);
    }
    // These counts add up to the 116 checked below, so opening a further command means changing
    // both numbers.
    const std::map<std::string, int> want = {
        {"app", 8},    {"deep-link", 1},     {"event", 4},     {"global-shortcut", 3}, {"image", 5},
        {"menu", 22},  {"notification", 16}, {"opener", 2},    {"path", 8},            {"resources", 1},
        {"shell", 2},  {"tray", 12},         {"webview", 4},   {"window", 28}};
    EXPECT_EQ(per, want);
    EXPECT_EQ(list.allowed.size(), 116u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.ownManifestDeclared);
    ASSERT_EQ(list.facilityScopes.size(), 1u);
    EXPECT_EQ(fw::dump(fw::Json(list.facility_scope("opener").allow)),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    // The only stored scope belongs to the opener; asking for the shell's gives an empty allow
    // list.
    EXPECT_TRUE(list.facility_scope("shell").allow.empty());
}

