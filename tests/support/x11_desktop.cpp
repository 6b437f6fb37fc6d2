/*
 * Changes the test's X screen through command line tools and Xlib, and runs an Xvfb process for
 * tests that need a server of their own. Desktop remembers whether it split the monitors and which
 * connection owns the marker, so its destructor can take both back. PrivateServer forks the
 * server, polls until a client can paint the root window, and stops and reaps the process at the
 * end.
 */
#include "support/x11_desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/command_output.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvanta::testing {

namespace {
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
}  // namespace

Desktop::~Desktop() {
    // The server destroys the marker window when the connection that made it closes.
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    if (split_) {
        sh("xrandr --delmonitor left >/dev/null 2>&1");
        sh("xrandr --delmonitor right >/dev/null 2>&1");
    }
}

bool Desktop::set_root_colour(const std::string& colour) {
    return sh("xsetroot -solid '" + colour + "'");
}

bool Desktop::split_monitors() {
    // Set before the commands run, so a split that stopped halfway is also removed.
    split_ = true;
    return sh("xrandr --setmonitor left 1280/338x1600/211+0+0 screen >/dev/null") &&
           sh("xrandr --setmonitor right 1280/338x1600/211+1280+0 none >/dev/null");
}

std::string Desktop::first_listed_monitor() {
    // " 0: left 1280/338x1600/211+0+0  screen"
    std::istringstream in(command_output("xrandr --listmonitors"));
    std::string line;
    while (std::getline(in, line)) {
        // The heading line has no " 0: " and is skipped. For the sample above, the text after the
        // match starts at "left", and the cut at the next space leaves just that.
        auto colon = line.find(" 0: ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(colon + 4);
        name = name.substr(0, name.find(' '));
        while (!name.empty() && (name[0] == '+' || name[0] == '*')) name.erase(0, 1);
        return name;
    }
    return {};
}

unsigned long Desktop::show_marker(int x, int y, unsigned w, unsigned h, unsigned long rgb) {
    auto* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    display_ = d;
    XSetWindowAttributes a{};
    // A window manager leaves such a window alone, so it stays at exactly x, y without a frame.
    a.override_redirect = True;
    a.background_pixel = rgb;  // 24-bit true colour: the pixel is the colour
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, win);
    // Waits until the server has handled the requests; before that they may still sit in the
    // client's buffer.
    XSync(d, False);
    return win;
}

// The process id picks a display from 300 to 599: pid 1234 gives ":334".
PrivateServer::PrivateServer(const std::string& screen, const std::vector<std::string>& options,
                             const std::string& root_colour)
    : name(":" + std::to_string(300 + getpid() % 300)) {
    // Without -noreset the server would reset when xsetroot, its only client, disconnects, and
    // lose the colour just painted.
    std::vector<std::string> argv = {"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    // These pointers lead into argv's strings, so argv must not change before the exec.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execvp("Xvfb", args.data());
        // _exit keeps the child from running the test program's exit handlers or flushing its
        // copied buffers.
        _exit(127);
    }
    if (pid_ < 0) return;
    // xsetroot succeeds once the server accepts clients.
    const std::string paint = "xsetroot -display " + name + " -solid '" + root_colour + "' 2>/dev/null";
    for (int i = 0; i < 200 && !ready_; ++i) {
        ready_ = sh(paint);
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

PrivateServer::~PrivateServer() {
    // With a pid of -1, kill would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace corvanta::testing
