#pragma once
// Page-process recovery: a view whose page process ends is loaded again, unless it keeps ending.
#include <chrono>
#include <deque>
#include <string>

namespace corvanta::fw {

class PageRecovery {
public:
    // A view whose page process ended more often than this within the window stays on the error page.
    static constexpr size_t kMaxEnds = 3;
    static constexpr auto kWindow = std::chrono::seconds(60);
    // Notes an end; true when the view should give up and show the error page.
    bool ended(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> ends_;
};

// Where a view whose page process ended is loaded again: the address it was last at when that is
// its home page with another fragment (the view that was open), else its home.
std::string reload_address(const std::string& home, const std::string& last);

// The error page, whose button loads `home` again.
std::string error_page(const std::string& home);

}  // namespace corvanta::fw
