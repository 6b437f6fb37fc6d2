// Events: which views and app listeners they reach, and the payload as the page wrote it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "support/test_app.h"

namespace fw = corvanta::fw;
using corvanta::testing::TestApp;

TEST(Events, ReachListeningViewsAndAppListeners) {
    TestApp t(fw::CommandTable{});
    std::string got;
    t.app().listen("deep-link://new-url", [&](const std::string& p) { got = p; });
    // The view listens with handler 7, and the answer is that number as text, which a page later
    // gives as `eventId` to stop listening.
    auto r = t.call("plugin:event|listen", R"({"event":"vad:ready","handler":7})");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "7");
    t.app().emit("vad:ready", fw::Json{{"b", 1}, {"a", 2}});
    t.app().emit("not-listened", fw::Json(nullptr));
    t.app().deliver_deep_links({"corvanta://oauth/callback?code=1&state=2"});
    EXPECT_EQ(got, R"(["corvanta://oauth/callback?code=1&state=2"])");
    // Held for the direct reads of the platform's event list, and taken after the last emit.
    std::lock_guard<std::mutex> l(t.platform().m);
    ASSERT_EQ(t.platform().events.size(), 1u);
    // fw::Json sorts its keys, so b, a goes out as a, b. One record in total shows that neither
    // the unheard event nor the deep link reached the view.
    EXPECT_EQ(t.platform().events[0].second, R"(["vad:ready",{"a":2,"b":1}])");
}

// Both windows listen first. Then `main` unlistens, while `other` keeps its listener but moves to
// a page outside the app, so each is left out for a different reason.
TEST(Events, NoneReachAViewThatUnlistenedOrLeftTheApp) {
    corvanta::testing::TestAppOptions two;
    two.windows.push_back(fw::WindowDecl{});
    two.windows.back().label = "other";
    TestApp t(fw::CommandTable{}, std::move(two));
    for (const char* w : {"main", "other"})
        ASSERT_TRUE(t.call("plugin:event|listen", R"({"event":"tick","handler":1})", w).ok);
    ASSERT_TRUE(t.call("plugin:event|unlisten", R"({"event":"tick","eventId":1})", "main").ok);
    t.window("other")->page_url = "https://example.com/";
    t.app().emit("tick", fw::Json(1));
    std::lock_guard<std::mutex> l(t.platform().m);
    EXPECT_TRUE(t.platform().events.empty());
}

// A payload from the page keeps z before a, unlike one built as fw::Json in the app, whose keys
// come out sorted.
TEST(Bridge, EmittedPayloadKeepsThePageKeyOrder) {
    TestApp t(fw::CommandTable{});
    ASSERT_TRUE(t.call("plugin:event|emit", R"({"event":"insights-update","payload":[{"z":1,"a":2}]})").ok);
    auto ev = t.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].second, R"([{"z":1,"a":2}])");
}
