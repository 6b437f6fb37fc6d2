/*
 * Makes random hexadecimal keys and compares secrets without stopping at the first difference.
 */
#include "utils/secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace corvanta {

std::string random_key() {
    unsigned char buf[16];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (fd >= 0) ::close(fd);
    // A failed open or a short read refills the whole buffer from random_device, so a partly
    // filled one is not used.
    if (n != static_cast<ssize_t>(sizeof buf)) {
        std::random_device rd;
        for (auto& b : buf) b = static_cast<unsigned char>(rd());
    }
    static const char* hex = "0123456789abcdef";
    std::string k;
    // High half first: byte 0xA7 becomes "a7", so 16 bytes give 32 characters.
    for (auto b : buf) { k += hex[b >> 4]; k += hex[b & 15]; }
    return k;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR and judged after the loop, so an early mismatch takes as
    // long as a late one.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace corvanta
