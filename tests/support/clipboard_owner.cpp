// Stands in for a program that holds the clipboard and never finishes handing it over: it owns
// CLIPBOARD, offers one target and answers each request for it with pieces that never end.
// Prints "ready" once it owns the clipboard, then serves until it is killed.
// Usage: clipboard_owner <target>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/selection_owner.h"

namespace {
// A requestor that gives up takes its window with it: what is sent there after is dropped.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: clipboard_owner <target>\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    corvanta::testing::SelectionOwner owner("CLIPBOARD", argv[1], std::string(1 << 16, 'x'),
                                            corvanta::testing::SelectionOwner::Mode::endless);
    if (!owner.ok()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
