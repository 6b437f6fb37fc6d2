// The tray registry alone: resource ids and what lookups find after a replacement or removal.
#include "framework/tray_registry.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::FakeTray;

namespace {

std::shared_ptr<fw::TrayIcon> tray(const std::string& id) {
    fw::TrayOptions o;
    o.id = id;
    return std::make_shared<FakeTray>(o);
}

TEST(TrayRegistry, ResourceIdsAreNeverGivenTwice) {
    fw::TrayRegistry r;
    auto main = tray("main"), other = tray("other"), again = tray("main");
    EXPECT_FALSE(r.by_id("main"));
    r.add("main", main);
    r.add("other", other);
    ASSERT_TRUE(r.by_id("main"));
    EXPECT_EQ(r.by_id("main")->rid, 1u);
    EXPECT_EQ(r.by_id("other")->rid, 2u);
    EXPECT_EQ(r.by_rid(2), other);

    // A second icon under a known id replaces the first, under a new resource id.
    r.add("main", again);
    EXPECT_EQ(r.by_id("main")->rid, 3u);
    EXPECT_EQ(r.by_rid(1), nullptr);
    EXPECT_EQ(r.by_rid(3), again);

    auto gone = r.remove("other");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->rid, 2u);
    EXPECT_EQ(gone->icon, other);
    EXPECT_FALSE(r.remove("other"));
    EXPECT_EQ(r.by_rid(2), nullptr);
    r.add("other", other);
    EXPECT_EQ(r.by_id("other")->rid, 4u);
    EXPECT_EQ(r.by_rid(0), nullptr);
}

}  // namespace
