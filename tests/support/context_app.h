#pragma once
// The program's access check and facilities over a fake desktop, for the tests of both.
#include <memory>

#include "context/app_context.h"
#include "framework/facilities.h"
#include "support/fake_desktop.h"
#include "support/test_app.h"

namespace corvanta::testing {

inline std::shared_ptr<const context::AccessAuthority> authority() {
    static auto a = context::build_app_context(assets::AssetTable{}).runtimeAuthority;
    return a;
}

// The program's access check and facilities, two windows, and one own command.
struct ContextApp {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<TestApp> t;
    ContextApp() {
        fw::CommandTable own;
        own.add("get_app_version", [] { return std::string("1.4.0"); });
        TestAppOptions o;
        o.access = authority();
        o.facilities = {fw::facility_opener(desktop), fw::facility_notification(desktop), fw::facility_deep_link(),
                        fw::facility_shell()};
        fw::WindowDecl overlay;
        overlay.label = "meeting-overlay";
        overlay.url = "meeting-overlay.html";
        o.windows = {fw::WindowDecl{}, overlay};
        t = std::make_unique<TestApp>(std::move(own), std::move(o));
    }
};

}  // namespace corvanta::testing
