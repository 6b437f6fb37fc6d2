#pragma once
// Arranges the test session's X screen: root colour, two monitors, a marker window. Everything
// is undone when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/screen.h"

namespace corvanta::testing {

class Desktop {
public:
    Desktop() = default;
    Desktop(const Desktop&) = delete;
    ~Desktop();

    bool set_root_colour(const std::string& colour);
    // Two 1280x1600 monitors; the left one, defined first, takes the output "screen", so the
    // server's automatic whole-screen monitor leaves the list.
    bool split_monitors();
    std::string first_listed_monitor();
    // An override-redirect window of one colour (0xRRGGBB), mapped and on the server; its id.
    unsigned long show_marker(int x, int y, unsigned w, unsigned h, unsigned long rgb);

    static uint32_t rgba_at(const screen::Image& img, size_t offset) {
        const uint8_t* p = &img.rgba[offset];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

private:
    bool split_ = false;
    void* display_ = nullptr;  // the marker's own connection
};

// An Xvfb of the test's own with one screen ("64x48x16") and extra server options; ended when the
// object goes. `name` is its display once ready() (it takes clients and has the root colour).
class PrivateServer {
public:
    PrivateServer(const std::string& screen, const std::vector<std::string>& options, const std::string& root_colour);
    PrivateServer(const PrivateServer&) = delete;
    ~PrivateServer();
    bool ready() const { return ready_; }
    std::string name;

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace corvanta::testing
