/*
 * Gives a test a temporary folder and a TestApp whose command table comes from
 * declare_file_system. Tests lay out entries with the free helpers, send JSON text built by args
 * through app.call, and read files back with get. The helpers that make system calls check them
 * with ASSERT_EQ, so a failure is recorded and ends only the helper, while the test body goes on.
 */
#pragma once
// The file_system commands in a private temporary folder, and the file helpers their tests share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "commands/file_system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace corvanta::testing {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are handed over
    // before put returns; an existing file is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the last-write time of an entry itself (links not followed).
inline void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
    timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline void make_socket(const fs::path& p) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    // Binding creates the socket entry, and closing the descriptor leaves it in the folder.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
}

inline std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
    fw::Json j = fw::Json::object();
    for (auto& [k, v] : kv) j[k] = v;
    return j.dump();
}

struct Files : ::testing::Test {
    TempDir tmp;
    // Declared after tmp, so app is destroyed before the folder object.
    TestApp app{table_of(corvanta::commands::declare_file_system)};
    fs::path at(const std::string& rel) { return tmp.path / rel; }
    CallResult path_call(const char* cmd, const fs::path& p, const char* key = "filePath") {
        return app.call(cmd, args({{key, p.string()}}));
    }
    // Runs a call and answers its standard output too.
    std::string out_of(const std::function<void()>& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
};

inline constexpr const char* kBeforeEpoch = "JSON error: file time must be later than the Unix epoch";

}  // namespace corvanta::testing
