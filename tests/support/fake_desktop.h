#pragma once
// A desktop that records the URIs handed to it and the notifications shown, and can refuse
// either with a given text.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/facilities.h"

namespace corvanta::testing {

class FakeDesktop : public fw::Desktop {
public:
    fw::Result<void> launch_uri(const std::string& uri) override {
        std::lock_guard<std::mutex> l(m);
        if (!launch_fails_with.empty()) return fw::Error(launch_fails_with);
        opened.push_back(uri);
        return fw::Ok();
    }
    fw::Result<uint32_t> notify(const fw::Notification& n) override {
        std::lock_guard<std::mutex> l(m);
        if (!fail_with.empty()) return fw::Error(fail_with);
        shown.push_back(n);
        return 1u;
    }
    std::mutex m;
    std::vector<std::string> opened;
    std::vector<fw::Notification> shown;
    std::string fail_with;           // for notifications
    std::string launch_fails_with;
};

}  // namespace corvanta::testing
