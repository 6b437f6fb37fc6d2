// The sign-in commands.
#include <gtest/gtest.h>

#include "lib.h"
#include "support/shell_options.h"
#include "support/test_app.h"

using corvanta::testing::TestApp;
using corvanta::testing::shell_options;

TEST(AuthCommands, FixedAnswersAndRelays) {
    TestApp t(corvanta::command_dispatcher, shell_options());
    const std::string signed_out = R"({"is_authenticated":false,"user_email":null,"access_token":null})";
    EXPECT_EQ(t.call("login", R"({"credentials":{"email":"a@b","password":"x"}})").text, signed_out);
    // The credentials may also be an array, with the values in the order email, password.
    EXPECT_EQ(t.call("login", R"({"credentials":["a@b","x"]})").text, signed_out);
    // A missing password fails the call itself instead of answering as signed out.
    EXPECT_FALSE(t.call("login", R"({"credentials":{"email":"a@b"}})").ok);
    EXPECT_EQ(t.call("get_auth_status").text, signed_out);
    EXPECT_EQ(t.call("logout").text, "true");
    auto rt = t.call("refresh_token");
    EXPECT_FALSE(rt.ok);
    EXPECT_EQ(rt.text, "use frontend authService");

    EXPECT_FALSE(t.call("emit_oauth_callback", R"({"code":"c"})").ok);
    // The refused call must have emitted nothing; log lines travel as events too and are let
    // through.
    for (auto& e : t.events()) EXPECT_EQ(e.first, "log://log");
    t.clear_events();
    // The arguments come with state first, yet the event below carries code first, so its order
    // does not follow the caller's.
    EXPECT_EQ(t.call("emit_oauth_callback", R"({"state":"s","code":"c\"q"})").text, "null");
    EXPECT_EQ(t.call("emit_oauth_error", R"({"error":""})").text, "null");
    EXPECT_EQ(t.call("emit_oauth_logout").text, "null");
    t.app().deliver_deep_links({"not a url", "corvanta://oauth/callback?code=a+b&state=%2B&code=z"});
    std::vector<std::pair<std::string, std::string>> ev;
    for (auto& e : t.events())
        if (e.first != "log://log") ev.push_back(e);
    // Three from the emit commands and two from the deep links; the text that is no URL adds no
    // callback.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0], std::make_pair(std::string("oauth-callback"), std::string(R"({"code":"c\"q","state":"s"})")));
    EXPECT_EQ(ev[1], std::make_pair(std::string("oauth-error"), std::string(R"("")")));
    EXPECT_EQ(ev[2], std::make_pair(std::string("oauth-logout"), std::string("null")));
    EXPECT_EQ(ev[3].first, "deep-link://new-url");
    EXPECT_EQ(ev[4], std::make_pair(std::string("oauth-callback"), std::string(R"({"code":"z","state":"+"})")));
}

