// The file commands, in a private temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/file_system.h"
#include "support/files_fixture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/without_access_override.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::args;
using corvanta::testing::Files;
using corvanta::testing::get;
using corvanta::testing::kBeforeEpoch;
using corvanta::testing::make_socket;
using corvanta::testing::put;
using corvanta::testing::set_mtime;

namespace {

// Calls the file commands by name through the test application and compares the reply text, so
// wording, JSON key order and system error numbers are all held fixed. Inputs are laid out on disk
// first, the command runs, and the disk is then read back where it should have changed or stayed
// as it was. Where console lines matter, out_of runs the call and returns what was printed, while
// the reply leaves the lambda through a captured variable. FIFOs, sockets and devices stand in for
// paths on which a plain open or read could wait or never end.
TEST_F(Files, ReadFileTable) {
    // Exactly 1024 * 1024 bytes is still accepted; "over" holds one byte more, hence the 1048577
    // in its refusal.
    const std::string mib(1048576, 'a');
    put(at("exact"), mib);
    put(at("over"), mib + "a");
    put(at("empty"), "");
    put(at("bad"), "\xFF\xFE\x41");
    put(at("bom"), "\xEF\xBB\xBFhi");
    put(at("old"), "x");
    // Ten years of 365 days before 1970. The content is readable, but the reply has to carry the
    // modification time, so the whole read fails.
    set_mtime(at("old"), -86400 * 365 * 10);
    put(at("timed"), "t");
    set_mtime(at("timed"), 1700000000, 123456789);
    fs::create_directory(at("dir"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    make_socket(at("sock"));

    // A path with the expected outcome. Successful replies are matched by prefix, because files
    // written just now have a modification time the table cannot know.
    struct Row {
        fs::path path;
        bool ok;
        std::string want;  // whole reply; for "exact", its prefix
    };
    std::vector<Row> rows = {
        {at("exact"), true, R"({"content":"aaaa)"},
        {at("over"), false, "File too large (1048577 bytes). Maximum size is 1MB."},
        {at("empty"), true, R"({"content":"","size":0,"modified":{"secs_since_epoch":)"},
        {at("bad"), false, "Failed to read file: stream did not contain valid UTF-8"},
        {at("bom"), true, "{\"content\":\"\xEF\xBB\xBFhi\",\"size\":5,"},
        {at("timed"), true, R"({"content":"t","size":1,"modified":{"secs_since_epoch":1700000000,"nanos_since_epoch":123456789}})"},
        {at("old"), false, kBeforeEpoch},
        {at("dir"), false, "Path is a directory, not a file: " + at("dir").string()},
        {at("missing"), false, "File does not exist: " + at("missing").string()},
        // Neither waits: a FIFO without a writer, a socket, a device that never ends.
        {at("fifo"), false, "Failed to read file: not a regular file"},
        {at("sock"), false, "Failed to read file: not a regular file"},
        {"/dev/zero", false, "Failed to read file: not a regular file"},
    };
    // A /proc file reports size 0 whatever it holds: the bytes read decide.
    if (fs::exists("/proc/kallsyms") && get("/proc/kallsyms").size() > 1048576)
        rows.push_back({"/proc/kallsyms", false, "File too large (1048577 bytes). Maximum size is 1MB."});
    for (const auto& r : rows) {
        // Trace and comparison use a cut of the reply, as the one for "exact" runs to over a
        // megabyte.
        auto res = path_call("read_file", r.path);
        SCOPED_TRACE(r.path.string() + " -> " + res.text.substr(0, 200));
        EXPECT_EQ(res.ok, r.ok);
        if (r.ok) EXPECT_EQ(res.text.substr(0, r.want.size()), r.want);
        else EXPECT_EQ(res.text, r.want);
    }
    // The table saw only the start of this reply. The searched text begins with the quote that
    // closes the content, so the size is checked right behind it.
    auto whole = path_call("read_file", at("exact"));
    EXPECT_NE(whole.text.find(R"(","size":1048576,)"), std::string::npos);
}

TEST_F(Files, WriteFileCreatesParentsAndNeverWaitsOnAFifo) {
    // Neither "one" nor "two" exists yet. The content has five characters but six bytes, since the
    // accented letter takes two in UTF-8, and the reply counts bytes.
    auto r = app.call("write_file", args({{"filePath", at("one/two/word.txt").string()}, {"content", "h\u00e9llo"}}));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text.rfind(R"({"success":true,"size":6,"modified":{"secs_since_epoch":)", 0), 0u) << r.text;
    EXPECT_EQ(get(at("one/two/word.txt")), "h\u00e9llo");

    // A regular file where a parent folder is needed: "plain/sub" cannot be made below it, which
    // gives error 20.
    put(at("plain"), "x");
    r = app.call("write_file", args({{"filePath", at("plain/sub/f").string()}, {"content", "y"}}));
    EXPECT_EQ(r.text, "Failed to create directory: Not a directory (os error 20)");

    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    // The clock starts before the call, because a blocking open for writing would sit until a
    // reader came. Error 6 is the answer to a non-blocking open of a FIFO nobody reads.
    auto started = std::chrono::steady_clock::now();
    r = app.call("write_file", args({{"filePath", at("fifo").string()}, {"content", "y"}}), "main", 5);
    EXPECT_EQ(r.text, "Failed to write file: No such device or address (os error 6)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // With a reader the FIFO takes the (empty) write, and its old time fails the read-back.
    set_mtime(at("fifo"), -1000);
    // O_NONBLOCK lets this open return without a writer. The descriptor has to stay open across
    // the call, or the command would meet error 6 again.
    int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Empty content puts no byte into the FIFO, so its modification time stays at -1000 for the
    // read-back.
    r = app.call("write_file", args({{"filePath", at("fifo").string()}, {"content", ""}}), "main", 5);
    EXPECT_EQ(r.text, kBeforeEpoch);
    ::close(reader);
}

// Existence holds for files and folders alike, and ensure_directory succeeds both for a folder
// already there and for a chain of new ones. Only a file in the folder's place makes it fail.
TEST_F(Files, ExistsAndEnsureDirectory) {
    put(at("f"), "x");
    fs::create_directory(at("d"));
    EXPECT_EQ(path_call("file_exists", at("f")).text, "true");
    EXPECT_EQ(path_call("file_exists", at("d")).text, "true");
    EXPECT_EQ(path_call("file_exists", at("nope")).text, "false");
    EXPECT_EQ(path_call("ensure_directory", at("d"), "dirPath").text, "true");
    EXPECT_EQ(path_call("ensure_directory", at("n/e/w"), "dirPath").text, "true");
    EXPECT_TRUE(fs::is_directory(at("n/e/w")));
    EXPECT_EQ(path_call("ensure_directory", at("f"), "dirPath").text,
              "Failed to create directory: File exists (os error 17)");
}

TEST_F(Files, CopyReplacesKeepsModeAndRefusesItself) {
    put(at("src"), "new");
    ::chmod(at("src").c_str(), 0640);
    // Longer than the source on purpose: 14 bytes replaced by 3 would leave a visible tail if the
    // destination were not cut.
    put(at("dst"), "old and longer");
    auto copy = [&](const fs::path& a, const fs::path& b) {
        return app.call("copy_file", args({{"source", a.string()}, {"destination", b.string()}}));
    };
    corvanta::testing::CallResult r;
    // The copy runs inside the capture, so one call yields both the reply in r and the console
    // lines in out.
    auto out = out_of([&] { r = copy(at("src"), at("dst")); });
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(out, "[FileSystem] Copying file: " + at("src").string() + " -> " + at("dst").string() +
                       "\n[FileSystem] \u2705 File copied successfully\n");
    EXPECT_EQ(get(at("dst")), "new");
    // The mode comes from the source, even though the destination already existed with its own.
    EXPECT_EQ(fs::status(at("dst")).permissions(), fs::perms(0640));

    EXPECT_EQ(copy(at("src"), at("deep/er/copy")).text, "true");
    EXPECT_EQ(get(at("deep/er/copy")), "new");

    // The same file under another name: nothing truncated.
    fs::create_hard_link(at("src"), at("alias"));
    // The same path, a hard link and a spelling with "." in it. Comparing path text would catch
    // only the first, and truncating the destination would then empty the source before it was
    // read.
    for (auto other : {at("src"), at("alias"), tmp.path / "." / "src"}) {
        EXPECT_EQ(copy(at("src"), other).text, "Failed to copy file: source and destination are the same file");
        EXPECT_EQ(get(at("src")), "new");
    }

    fs::create_directory(at("folder"));
    // A failed copy leaves just the opening line on the console; the success line must not follow.
    out = out_of([&] { r = copy(at("folder"), at("x")); });
    EXPECT_EQ(r.text, "Failed to copy file: Is a directory (os error 21)");
    EXPECT_EQ(out, "[FileSystem] Copying file: " + at("folder").string() + " -> " + at("x").string() + "\n");
    EXPECT_EQ(copy(at("none"), at("x")).text, "Source file does not exist: " + at("none").string());
    // Here the destination's parent is the file "src" itself, so creating that folder gives error
    // 17. In the write_file test the file sat one level higher, which gave error 20.
    EXPECT_EQ(copy(at("src"), at("src/under")).text,
              "Failed to create destination directory: File exists (os error 17)");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(copy(at("fifo"), at("y")).text, "Failed to copy file: not a regular file");
}

// Deletes a folder tree, a link to a folder and a single file, with links both inside the tree and
// on their own. The file behind both links has to survive.
TEST_F(Files, DeleteRemovesTreesAndLinksNeverTheirTargets) {
    put(at("tree/a/b.txt"), "b");
    put(at("tree/c.txt"), "c");
    put(at("target/keep.txt"), "k");
    // Sits two levels down, so a recursive removal that followed links would reach keep.txt from
    // inside the tree.
    fs::create_directory_symlink(at("target"), at("tree/a/inner_link"));
    fs::create_directory_symlink(at("target"), at("link"));
    corvanta::testing::CallResult r;
    auto out = out_of([&] { r = path_call("delete_file", at("tree")); });
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(out, "[FileSystem] Deleting file: " + at("tree").string() +
                       "\n[FileSystem] \u2705 File deleted successfully\n");
    EXPECT_FALSE(fs::exists(at("tree")));
    EXPECT_EQ(path_call("delete_file", at("link")).text, "true");
    // is_symlink looks at the link itself, whereas exists would follow it and also say false for a
    // link left dangling.
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_EQ(get(at("target/keep.txt")), "k");

    put(at("f"), "x");
    EXPECT_EQ(path_call("delete_file", at("f")).text, "true");
    EXPECT_FALSE(fs::exists(at("f")));
    // The second deletion finds nothing. The opening line is printed before that is noticed, so it
    // appears alone.
    out = out_of([&] { r = path_call("delete_file", at("f")); });
    EXPECT_EQ(r.text, "File or directory does not exist: " + at("f").string());
    EXPECT_EQ(out, "[FileSystem] Deleting file: " + at("f").string() + "\n");
}

// A trailing slash makes the system resolve a link to a folder: the link must still be what is
// removed, and nothing a path leads through.
TEST_F(Files, DeleteThroughALinkWithTrailingSlashesKeepsTheTarget) {
    put(at("target/keep.txt"), "k");
    put(at("target/sub/deep.txt"), "d");
    // Checks one file at the top and one in a subfolder, so a partial removal shows as well.
    auto target_intact = [&] { return get(at("target/keep.txt")) == "k" && get(at("target/sub/deep.txt")) == "d"; };
    for (const char* tail : {"", "/", "//"}) {
        // The link is made anew in each round because the round before removed it.
        fs::create_directory_symlink(at("target"), at("dirlink"));
        const std::string path = at("dirlink").string() + tail;
        corvanta::testing::CallResult r;
        auto out = out_of([&] { r = app.call("delete_file", args({{"filePath", path}})); });
        EXPECT_EQ(r.text, "true") << path;
        EXPECT_EQ(out, "[FileSystem] Deleting file: " + path + "\n[FileSystem] \u2705 File deleted successfully\n");
        EXPECT_FALSE(fs::is_symlink(at("dirlink"))) << path;
        EXPECT_TRUE(target_intact()) << path;
    }
    // A folder named through its own "." or ".." cannot go itself: refused before anything
    // inside it is removed.
    fs::create_directory_symlink(at("target"), at("dirlink"));
    // All five refused paths end up at the target folder: through the link, by its own name, back
    // up from "sub", or as the working directory.
    const std::string t = at("target").string(), l = at("dirlink").string();
    const std::pair<std::string, const char*> refused[] = {
        {l + "/.", "Invalid argument (os error 22)"},   {l + "/./", "Invalid argument (os error 22)"},
        {t + "/.", "Invalid argument (os error 22)"},   {t + "/sub/..", "Invalid argument (os error 22)"},
        {".", "Invalid argument (os error 22)"},
    };
    // The working directory belongs to the whole process. It is moved so that "." means the
    // target, and put back before the test goes on.
    auto cwd = fs::current_path();
    fs::current_path(at("target"));
    for (const auto& [path, why] : refused) {
        EXPECT_EQ(app.call("delete_file", args({{"filePath", path}})).text, std::string("Failed to delete directory: ") + why)
            << path;
        EXPECT_TRUE(target_intact()) << path;
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_symlink(at("dirlink")));
    // A trailing slash on a real folder is no obstacle: this one goes, with deep.txt in it.
    EXPECT_EQ(path_call("delete_file", at("target/sub/")).text, "true");
    EXPECT_FALSE(fs::exists(at("target/sub")));

    // The other commands only read through such a path, or refuse to write a folder.
    EXPECT_EQ(app.call("copy_file", args({{"source", at("target/keep.txt").string()}, {"destination", l + "/"}})).text,
              "Failed to copy file: Is a directory (os error 21)");
    EXPECT_EQ(app.call("write_file", args({{"filePath", l + "/"}, {"content", "x"}})).text,
              "Failed to write file: Is a directory (os error 21)");
    EXPECT_EQ(get(at("target/keep.txt")), "k");
    // The name is taken from the path as written, less its trailing slashes, so it is the link's
    // and not "target".
    EXPECT_EQ(fw::Json::parse(app.call("get_file_info", args({{"filePath", l + "//"}})).text)["name"], "dirlink");
}

TEST_F(Files, FileInfoNamesFlagsAndTimes) {
    put(at("doc.tar.gz"), "12345");
    set_mtime(at("doc.tar.gz"), 1700000000, 999);
    // Keys come in alphabetical order, the extension is only what follows the last dot, and the
    // time is in whole seconds, without the 999 nanoseconds set above.
    EXPECT_EQ(path_call("get_file_info", at("doc.tar.gz")).text,
              R"({"extension":"gz","is_directory":false,"is_file":true,"modified":1700000000,"name":"doc.tar.gz","path":")" +
                  at("doc.tar.gz").string() + R"(","permissions":{"readable":true,"writable":true},"size":5})");

    put(at("sub/.env"), "");
    put(at("sub/a."), "");
    put(at("sub/plain"), "");
    struct Row {
        std::string path;
        const char* name;
        const char* extension;
    };
    const std::string d = at("sub").string();
    // A leading dot starts a name, not an extension, and a final dot leaves the extension empty. A
    // closing "/" or "/." falls back to "sub", while ".." and the root have no name at all.
    const Row rows[] = {
        {d + "/.env", ".env", ""},   {d + "/a.", "a.", ""},       {d + "/plain", "plain", ""},
        {d + "/", "sub", ""},        {d + "/.", "sub", ""},       {d + "/..", "", ""},
        {"/", "", ""},
    };
    for (const auto& row : rows) {
        auto r = app.call("get_file_info", args({{"filePath", row.path}}));
        ASSERT_TRUE(r.ok) << row.path << " " << r.text;
        auto j = fw::Json::parse(r.text);
        EXPECT_EQ(j["name"], row.name) << row.path;
        EXPECT_EQ(j["extension"], row.extension) << row.path;
        // The path is echoed exactly as given, including slashes and dots the name ignores.
        EXPECT_EQ(j["path"], row.path);
    }

    auto info = [&](const fs::path& p) { return fw::Json::parse(path_call("get_file_info", p).text); };
    ::chmod(at("sub/plain").c_str(), 0444);
    EXPECT_EQ(info(at("sub/plain"))["permissions"], fw::Json::parse(R"({"readable":true,"writable":false})"));
    EXPECT_EQ(info(at("sub"))["is_directory"], true);
    EXPECT_EQ(info(at("sub"))["is_file"], false);
    set_mtime(at("sub/a."), -5000);
    // A time before 1970 becomes 0 here, whereas read_file refuses such a file.
    EXPECT_EQ(info(at("sub/a."))["modified"], 0);
    EXPECT_EQ(path_call("get_file_info", at("gone")).text, "File or directory does not exist: " + at("gone").string());
}

TEST_F(Files, SecureFilesRoundTripAndRefuseWhatIsNoFile) {
    // A byte order mark, a two-byte letter and a newline: each must come back unchanged, with
    // nothing stripped or converted.
    const std::string text = "\xEF\xBB\xBFkey=\u00e9\n";
    EXPECT_EQ(app.call("write_secure_file", args({{"filePath", at("s").string()}, {"content", text}})).text, "true");
    // The secure read answers with a bare JSON string, so the parsed reply is compared directly;
    // read_file wraps the content in an object.
    EXPECT_EQ(fw::Json::parse(path_call("read_secure_file", at("s")).text), text);
    EXPECT_EQ(fw::Json::parse(path_call("read_file", at("s")).text)["content"], text);
    // Missing parents are an error here, unlike in write_file, which creates them.
    EXPECT_EQ(app.call("write_secure_file", args({{"filePath", at("no/dir/s").string()}, {"content", ""}})).text,
              "Failed to write file: No such file or directory (os error 2)");
    EXPECT_EQ(path_call("read_secure_file", at("none")).text,
              "Failed to read file: No such file or directory (os error 2)");
    fs::create_directory(at("d"));
    EXPECT_EQ(path_call("read_secure_file", at("d")).text, "Failed to read file: Is a directory (os error 21)");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(path_call("read_secure_file", at("fifo")).text, "Failed to read file: not a regular file");
    EXPECT_EQ(path_call("read_secure_file", "/dev/zero").text, "Failed to read file: not a regular file");
    // 0xC3 opens a two-byte sequence, and the file ends before the second byte.
    put(at("bad"), "\xC3");
    EXPECT_EQ(path_call("read_secure_file", at("bad")).text, "Failed to read file: stream did not contain valid UTF-8");
}

// Up to 4 MiB, in the worst case for the answer's text (every byte a NUL, six bytes escaped); above
// it the refusal, without reading a large file whole (a sparse 256 MiB one here).
TEST_F(Files, SecureFilesAreReadUpTo4MBAndRefusedAbove) {
    // 4194304 bytes, the largest size still read; one more is refused.
    const size_t bound = 4 * 1048576;
    struct Row {
        const char* name;
        uint64_t size;
        std::string want;  // empty: read
    };
    const Row rows[] = {
        {"at", bound, ""},
        {"over", bound + 1, "File too large (4194305 bytes). Maximum size is 4MB."},
        {"huge", uint64_t{256} << 20, "File too large (268435456 bytes). Maximum size is 4MB."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int fd = ::open(at(r.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Growing an empty file this way fills it with zero bytes without writing them, so even
        // the 256 MiB one is made quickly.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(r.size)), 0);
        ::close(fd);
        auto res = path_call("read_secure_file", at(r.name));
        if (!r.want.empty()) {
            EXPECT_FALSE(res.ok);
            EXPECT_EQ(res.text.substr(0, 200), r.want);
            continue;
        }
        ASSERT_TRUE(res.ok) << res.text.substr(0, 200);
        EXPECT_EQ(res.text.size(), 6 * r.size + 2);
        EXPECT_EQ(fw::Json::parse(res.text), std::string(r.size, '\0'));
    }
}

}  // namespace
