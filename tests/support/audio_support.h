#pragma once
// Small helpers shared by the audio tests.
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace audio_test {

using TempDir = corvanta::testing::TempDir;

inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

// A folder that holds only `bytes`: a tmpfs of that size where this process may mount one,
// otherwise a file-size limit for the process, which fails the same writes.
class TinyDisk {
public:
    explicit TinyDisk(size_t bytes) : bytes_(bytes) {
        std::filesystem::create_directory(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
        if (mounted_) return;
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(path.c_str(), MNT_DETACH);
        else ::setrlimit(RLIMIT_FSIZE, &old_);
    }
    bool mounted() const { return mounted_; }
    // Makes room again.
    void grow() {
        if (mounted_) {
            ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT, ("size=" + std::to_string(bytes_ * 64)).c_str());
        } else {
            ::setrlimit(RLIMIT_FSIZE, &old_);
        }
    }
    TempDir dir;
    std::filesystem::path path = dir.path / "tiny";

private:
    size_t bytes_;
    bool mounted_ = false;
    rlimit old_{};
};

}  // namespace audio_test
