#include "utils/file_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Neither a FIFO without a writer nor a socket may hold the read up: both are refused at once.
TEST(ReadWholeFile, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir.path / "fifo", sock = dir.path / "sock", file = dir.path / "file";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::ofstream(file, std::ios::binary) << "0123456789";
    struct Case {
        fs::path path;
        size_t limit;
        std::string error, read;
    } cases[] = {
        {fifo, 0, kNotRegularFile, ""},
        {sock, 0, kNotRegularFile, ""},
        {"/dev/null", 0, kNotRegularFile, ""},
        {dir.path / "missing", 0, "No such file or directory (os error 2)", ""},
        {dir.path, 0, "Is a directory (os error 21)", ""},
        {file, 0, "", "0123456789"},
        {file, 4, "", "0123"},
        {file, 100, "", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
        auto r = read_whole_file(c.path, c.limit);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.read);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    ::close(s);
}

// A file of exactly the cap is read whole; one byte more is refused by its size, and a folder by
// its kind, each after the prefix given.
TEST(ReadCapped, UpToTheCapWholeAndNotAByteMore) {
    TempDir dir;
    constexpr size_t kCap = 2 << 20;
    struct Case {
        size_t size;
        const char* error;  // nullptr: read whole
    } cases[] = {{0, nullptr}, {kCap - 1, nullptr}, {kCap, nullptr}, {kCap + 1, "File too large (2097153 bytes). Maximum size is 2MB."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto file = dir.path / "f";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
        OwnedFd fd(::open(file.c_str(), O_RDONLY));
        auto r = read_capped(fd.get(), kCap, "Failed to read: ");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), c.size);
        }
    }
    OwnedFd folder(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY));
    auto r = read_capped(folder.get(), kCap, "Failed to read: ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to read: Is a directory", 0), 0u) << r.error();
}

TEST(FileTooLarge, SizeInBytesAndTheLimitInMebibytes) {
    EXPECT_EQ(file_too_large(5'000'001, 4 << 20).message, "File too large (5000001 bytes). Maximum size is 4MB.");
}

TEST(ReplaceFileAtomically, NewContentAndModeOrTheOldContentKept) {
    TempDir dir;
    const auto path = (dir.path / "store.json").string();
    std::ofstream(path) << "old";
    // A temporary file a crash left, with another mode: replaced, and its mode is not kept.
    std::ofstream(path + ".tmp") << "stale stale stale";
    ::chmod((path + ".tmp").c_str(), 0666);
    ASSERT_TRUE(replace_file_atomically(path, "new", 0600));
    EXPECT_EQ(contents(path), "new");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // The temporary file cannot be made (its name is taken by a folder): the old content stays.
    fs::create_directory(path + ".tmp");
    auto failed = replace_file_atomically(path, "lost", 0600);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(contents(path), "new");
}

TEST(WriteWholeFile, CreatesOrReplacesTheWholeContent) {
    TempDir dir;
    const auto path = (dir.path / "f").string();
    ASSERT_TRUE(write_whole_file(path, "a longer first text"));
    ASSERT_TRUE(write_whole_file(path, "short"));
    EXPECT_EQ(contents(path), "short");
    auto r = write_whole_file((dir.path / "no" / "f").string(), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvanta
