#include <cstdlib>
#include <cstring>

#include "lib.h"

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    // The remote inspector would let anyone on this machine drive the app: only for tests.
    if (!automation) unsetenv("WEBKIT_INSPECTOR_SERVER");
    corvanta::run(argc, argv);
}
