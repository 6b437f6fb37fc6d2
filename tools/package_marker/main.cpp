// Writes the package type into a packaged executable: package_marker <file> <DEB|RPM|APP|MSI|NSS>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/package_marker.h"

// Loads the whole executable into memory, patches the marker there and writes the image back over
// the same file. A rejected patch returns before the file is opened for writing, leaving it
// untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: package_marker <executable> <DEB|RPM|APP|MSI|NSS>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Iterators read the buffer directly and leave the stream's flags alone, so this catches a
    // failed open, which sets failbit without eofbit.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "package_marker: cannot read %s\n", argv[1]);
        return 1;
    }
    in.close();
    if (auto r = corvanta::fw::patch_package_marker(image, argv[2]); !r) {
        std::fprintf(stderr, "package_marker: %s: %s\n", argv[1], r.error().c_str());
        return 1;
    }
    // In place, so the file keeps its mode.
    std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // A failed open also lands here, because write does nothing on a failed stream.
    if (!out) {
        std::fprintf(stderr, "package_marker: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
