// The event hub alone: who hears an event, in which order, and what a handler may do meanwhile.
#include "framework/event_hub.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fw = corvanta::fw;

namespace {

// Views "main" and "second" show app pages, "away" shows another site; everything heard goes
// into one log, so the order across views, tap and listeners shows.
struct Hub {
    std::vector<std::string> log;
    std::set<std::string> app_pages{"main", "second"};
    fw::EventHub hub{fw::EventHub::Views{
        [this](const std::string& label) { return app_pages.count(label) > 0; },
        [this](const std::string& label, std::string item) { log.push_back("view " + label + " " + item); }}};
    fw::EventHub::Handler note(const std::string& who) {
        return [this, who](const std::string& p) { log.push_back(who + " " + p); };
    }
};

TEST(EventHub, ViewsThenTapThenListenersInTheOrderTheyListened) {
    Hub h;
    h.hub.listen("tick", h.note("b"));
    h.hub.listen("tock", h.note("never"));
    h.hub.listen("tick", h.note("a"));
    h.hub.set_tap([&](const std::string& e, const std::string& p) { h.log.push_back("tap " + e + " " + p); });
    h.hub.add_view_listener("second", "tick", 1);
    h.hub.add_view_listener("main", "tick", 1);
    h.hub.add_view_listener("main", "tick", 2);  // one item a view, however many handlers
    h.hub.add_view_listener("away", "tick", 1);  // navigated off the app's pages
    h.hub.add_view_listener("emptied", "tick", 3);
    h.hub.remove_view_listener("emptied", "tick", 3);
    h.app_pages.insert("emptied");
    ASSERT_TRUE(h.hub.emit("tick", "{\"n\":1}").ok());
    EXPECT_EQ(h.log, (std::vector<std::string>{R"(view main ["tick",{"n":1}])", R"(view second ["tick",{"n":1}])",
                                               R"(tap tick {"n":1})", R"(b {"n":1})", R"(a {"n":1})"}));
}

TEST(EventHub, EmitToReachesOneViewButEveryAppListener) {
    Hub h;
    h.hub.listen("tick", h.note("app"));
    for (const char* label : {"main", "second"}) h.hub.add_view_listener(label, "tick", 1);
    ASSERT_TRUE(h.hub.emit_to("second", "tick", "2").ok());
    EXPECT_EQ(h.log, (std::vector<std::string>{R"(view second ["tick",2])", "app 2"}));

    h.log.clear();
    h.hub.clear_view_listeners("second");
    h.hub.remove_view_listener("never-listened", "tick", 1);
    ASSERT_TRUE(h.hub.emit("tick", "3").ok());
    EXPECT_EQ(h.log, (std::vector<std::string>{R"(view main ["tick",3])", "app 3"}));
}

// Whether a view would hear an event now: what the program asks before it waits for a page.
TEST(EventHub, ViewListensOnlyWithAHandlerOnAnAppPage) {
    Hub h;
    h.hub.add_view_listener("main", "close", 1);
    h.hub.add_view_listener("away", "close", 1);
    h.hub.add_view_listener("second", "close", 2);
    h.hub.remove_view_listener("second", "close", 2);
    h.hub.listen("close", h.note("app"));  // an app listener is no view
    struct Case {
        const char *label, *event;
        bool listens;
    } cases[] = {
        {"main", "close", true},  {"main", "other", false},  {"away", "close", false},
        {"second", "close", false}, {"unknown", "close", false},
    };
    for (const auto& c : cases) EXPECT_EQ(h.hub.view_listens(c.label, c.event), c.listens) << c.label << " " << c.event;
    h.hub.clear_view_listeners("main");  // the page navigated
    EXPECT_FALSE(h.hub.view_listens("main", "close"));
}

TEST(EventHub, EmptyNameIsRefusedAndHeardByNone) {
    Hub h;
    h.hub.listen("", h.note("app"));
    h.hub.add_view_listener("main", "", 1);
    h.hub.set_tap([&](const std::string&, const std::string&) { h.log.push_back("tap"); });
    for (auto r : {h.hub.emit("", "1"), h.hub.emit_to("main", "", "1")}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "event name must not be empty");
    }
    EXPECT_TRUE(h.log.empty());
}

// Handlers run outside the hub's lock: one may listen, unlisten and emit again. What it changes
// counts from the next event; the one being delivered reaches whoever listened when it began.
TEST(EventHub, HandlersChangingListenersAffectOnlyLaterEvents) {
    Hub h;
    int later = 0;
    h.hub.listen("tick", [&](const std::string& p) {
        h.log.push_back("first " + p);
        if (p != "1") return;
        h.hub.unlisten(later);
        h.hub.listen("tick", h.note("added"));
        ASSERT_TRUE(h.hub.emit("tock", "nested").ok());
    });
    later = h.hub.listen("tick", h.note("removed"));
    h.hub.listen("tock", h.note("tock"));
    ASSERT_TRUE(h.hub.emit("tick", "1").ok());
    ASSERT_TRUE(h.hub.emit("tick", "2").ok());
    h.hub.unlisten(12345);  // unknown: nothing happens
    EXPECT_EQ(h.log, (std::vector<std::string>{"first 1", "tock nested", "removed 1", "first 2", "added 2"}));
}

TEST(EventHub, HandlersRunOnTheEmittingThread) {
    Hub h;
    std::thread::id ran;
    h.hub.listen("tick", [&](const std::string&) { ran = std::this_thread::get_id(); });
    std::thread::id emitter;
    std::thread t([&] {
        emitter = std::this_thread::get_id();
        (void)h.hub.emit("tick", "0");
    });
    t.join();
    EXPECT_EQ(ran, emitter);
}

}  // namespace
