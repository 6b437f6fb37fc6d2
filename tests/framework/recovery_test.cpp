#include "framework/recovery.h"

#include <gtest/gtest.h>

namespace corvanta::fw {
namespace {

using namespace std::chrono_literals;

// A view is loaded again after each end until it ends more than kMaxEnds times within kWindow.
TEST(PageRecovery, GivesUpOnlyOnTooManyEndsWithinTheWindow) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* what;
        std::vector<std::chrono::seconds> ends;  // after t0
        std::vector<bool> gives_up;
    } cases[] = {
        {"a fourth end within the window", {0s, 10s, 20s, 30s}, {false, false, false, true}},
        {"the first end falls out", {0s, 10s, 20s, 61s}, {false, false, false, false}},
        {"exactly the window apart still counts", {0s, 10s, 20s, 60s}, {false, false, false, true}},
        {"ends keep coming", {0s, 1s, 2s, 3s, 4s}, {false, false, false, true, true}},
        {"slow ends never", {0s, 61s, 122s, 183s, 244s}, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        PageRecovery r;
        std::vector<bool> got;
        for (auto e : c.ends) got.push_back(r.ended(t0 + e));
        EXPECT_EQ(got, c.gives_up) << c.what;
    }
}

// A page comes back at the view it showed only when it is the window's own page; anything else
// it had navigated to (another page of the origin, another host) is not loaded again.
TEST(PageRecovery, ReloadsTheViewItShowedOnlyOnItsOwnPage) {
    const std::string home = "app://localhost/";
    struct Case {
        const char* last;
        const char* again;
    } cases[] = {
        {"app://localhost/#/meeting", "app://localhost/#/meeting"},
        {"app://localhost/", "app://localhost/"},
        {"app://localhost/#", "app://localhost/#"},
        {"app://localhost/meeting-overlay.html#/x", "app://localhost/"},
        {"app://localhost/?x=1#/files", "app://localhost/"},
        {"app://localhost.example/#/files", "app://localhost/"},
        {"app://localhos#/files", "app://localhost/"},
        {"https://example.com/#/meeting", "app://localhost/"},
        {"", "app://localhost/"},
    };
    for (const auto& c : cases) EXPECT_EQ(reload_address(home, c.last), c.again) << c.last;
    EXPECT_EQ(reload_address("app://localhost/meeting-overlay.html", "app://localhost/meeting-overlay.html#/a"),
              "app://localhost/meeting-overlay.html#/a");
}

TEST(PageRecovery, ErrorPageReloadsHome) {
    const std::string html = error_page("app://localhost/");
    EXPECT_NE(html.find("<body data-home=\"app://localhost/\">"), std::string::npos) << html;
    EXPECT_NE(html.find("location.href=document.body.dataset.home"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::fw
