// The file commands, the project tree and the folder picker, in a private temporary folder.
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
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/without_access_override.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::FakePlatform;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the last-write time of an entry itself (links not followed).
void set_mtime(const fs::path& p, time_t sec, long nsec = 0) {
    timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void make_socket(const fs::path& p) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
}

std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
    fw::Json j = fw::Json::object();
    for (auto& [k, v] : kv) j[k] = v;
    return j.dump();
}

struct Files : ::testing::Test {
    TempDir tmp;
    TestApp app{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
    fs::path at(const std::string& rel) { return tmp.path / rel; }
    corvanta::testing::CallResult path_call(const char* cmd, const fs::path& p, const char* key = "filePath") {
        return app.call(cmd, args({{key, p.string()}}));
    }
    // Runs a call and answers its standard output too.
    std::string out_of(const std::function<void()>& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
};

constexpr const char* kBeforeEpoch = "JSON error: file time must be later than the Unix epoch";

TEST_F(Files, ReadFileTable) {
    const std::string mib(1048576, 'a');
    put(at("exact"), mib);
    put(at("over"), mib + "a");
    put(at("empty"), "");
    put(at("bad"), "\xFF\xFE\x41");
    put(at("bom"), "\xEF\xBB\xBFhi");
    put(at("old"), "x");
    set_mtime(at("old"), -86400 * 365 * 10);
    put(at("timed"), "t");
    set_mtime(at("timed"), 1700000000, 123456789);
    fs::create_directory(at("dir"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    make_socket(at("sock"));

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
        auto res = path_call("read_file", r.path);
        SCOPED_TRACE(r.path.string() + " -> " + res.text.substr(0, 200));
        EXPECT_EQ(res.ok, r.ok);
        if (r.ok) EXPECT_EQ(res.text.substr(0, r.want.size()), r.want);
        else EXPECT_EQ(res.text, r.want);
    }
    auto whole = path_call("read_file", at("exact"));
    EXPECT_NE(whole.text.find(R"(","size":1048576,)"), std::string::npos);
}

TEST_F(Files, WriteFileCreatesParentsAndNeverWaitsOnAFifo) {
    auto r = app.call("write_file", args({{"filePath", at("one/two/word.txt").string()}, {"content", "h\u00e9llo"}}));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text.rfind(R"({"success":true,"size":6,"modified":{"secs_since_epoch":)", 0), 0u) << r.text;
    EXPECT_EQ(get(at("one/two/word.txt")), "h\u00e9llo");

    put(at("plain"), "x");
    r = app.call("write_file", args({{"filePath", at("plain/sub/f").string()}, {"content", "y"}}));
    EXPECT_EQ(r.text, "Failed to create directory: Not a directory (os error 20)");

    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    r = app.call("write_file", args({{"filePath", at("fifo").string()}, {"content", "y"}}), "main", 5);
    EXPECT_EQ(r.text, "Failed to write file: No such device or address (os error 6)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // With a reader the FIFO takes the (empty) write, and its old time fails the read-back.
    set_mtime(at("fifo"), -1000);
    int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = app.call("write_file", args({{"filePath", at("fifo").string()}, {"content", ""}}), "main", 5);
    EXPECT_EQ(r.text, kBeforeEpoch);
    ::close(reader);
}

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
    put(at("dst"), "old and longer");
    auto copy = [&](const fs::path& a, const fs::path& b) {
        return app.call("copy_file", args({{"source", a.string()}, {"destination", b.string()}}));
    };
    corvanta::testing::CallResult r;
    auto out = out_of([&] { r = copy(at("src"), at("dst")); });
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(out, "[FileSystem] Copying file: " + at("src").string() + " -> " + at("dst").string() +
                       "\n[FileSystem] \u2705 File copied successfully\n");
    EXPECT_EQ(get(at("dst")), "new");
    EXPECT_EQ(fs::status(at("dst")).permissions(), fs::perms(0640));

    EXPECT_EQ(copy(at("src"), at("deep/er/copy")).text, "true");
    EXPECT_EQ(get(at("deep/er/copy")), "new");

    // The same file under another name: nothing truncated.
    fs::create_hard_link(at("src"), at("alias"));
    for (auto other : {at("src"), at("alias"), tmp.path / "." / "src"}) {
        EXPECT_EQ(copy(at("src"), other).text, "Failed to copy file: source and destination are the same file");
        EXPECT_EQ(get(at("src")), "new");
    }

    fs::create_directory(at("folder"));
    out = out_of([&] { r = copy(at("folder"), at("x")); });
    EXPECT_EQ(r.text, "Failed to copy file: Is a directory (os error 21)");
    EXPECT_EQ(out, "[FileSystem] Copying file: " + at("folder").string() + " -> " + at("x").string() + "\n");
    EXPECT_EQ(copy(at("none"), at("x")).text, "Source file does not exist: " + at("none").string());
    EXPECT_EQ(copy(at("src"), at("src/under")).text,
              "Failed to create destination directory: File exists (os error 17)");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(copy(at("fifo"), at("y")).text, "Failed to copy file: not a regular file");
}

TEST_F(Files, DeleteRemovesTreesAndLinksNeverTheirTargets) {
    put(at("tree/a/b.txt"), "b");
    put(at("tree/c.txt"), "c");
    put(at("target/keep.txt"), "k");
    fs::create_directory_symlink(at("target"), at("tree/a/inner_link"));
    fs::create_directory_symlink(at("target"), at("link"));
    corvanta::testing::CallResult r;
    auto out = out_of([&] { r = path_call("delete_file", at("tree")); });
    EXPECT_EQ(r.text, "true");
    EXPECT_EQ(out, "[FileSystem] Deleting file: " + at("tree").string() +
                       "\n[FileSystem] \u2705 File deleted successfully\n");
    EXPECT_FALSE(fs::exists(at("tree")));
    EXPECT_EQ(path_call("delete_file", at("link")).text, "true");
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_EQ(get(at("target/keep.txt")), "k");

    put(at("f"), "x");
    EXPECT_EQ(path_call("delete_file", at("f")).text, "true");
    EXPECT_FALSE(fs::exists(at("f")));
    out = out_of([&] { r = path_call("delete_file", at("f")); });
    EXPECT_EQ(r.text, "File or directory does not exist: " + at("f").string());
    EXPECT_EQ(out, "[FileSystem] Deleting file: " + at("f").string() + "\n");
}

// A trailing slash makes the system resolve a link to a folder: the link must still be what is
// removed, and nothing a path leads through.
TEST_F(Files, DeleteThroughALinkWithTrailingSlashesKeepsTheTarget) {
    put(at("target/keep.txt"), "k");
    put(at("target/sub/deep.txt"), "d");
    auto target_intact = [&] { return get(at("target/keep.txt")) == "k" && get(at("target/sub/deep.txt")) == "d"; };
    for (const char* tail : {"", "/", "//"}) {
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
    const std::string t = at("target").string(), l = at("dirlink").string();
    const std::pair<std::string, const char*> refused[] = {
        {l + "/.", "Invalid argument (os error 22)"},   {l + "/./", "Invalid argument (os error 22)"},
        {t + "/.", "Invalid argument (os error 22)"},   {t + "/sub/..", "Invalid argument (os error 22)"},
        {".", "Invalid argument (os error 22)"},
    };
    auto cwd = fs::current_path();
    fs::current_path(at("target"));
    for (const auto& [path, why] : refused) {
        EXPECT_EQ(app.call("delete_file", args({{"filePath", path}})).text, std::string("Failed to delete directory: ") + why)
            << path;
        EXPECT_TRUE(target_intact()) << path;
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_symlink(at("dirlink")));
    EXPECT_EQ(path_call("delete_file", at("target/sub/")).text, "true");
    EXPECT_FALSE(fs::exists(at("target/sub")));

    // The other commands only read through such a path, or refuse to write a folder.
    EXPECT_EQ(app.call("copy_file", args({{"source", at("target/keep.txt").string()}, {"destination", l + "/"}})).text,
              "Failed to copy file: Is a directory (os error 21)");
    EXPECT_EQ(app.call("write_file", args({{"filePath", l + "/"}, {"content", "x"}})).text,
              "Failed to write file: Is a directory (os error 21)");
    EXPECT_EQ(get(at("target/keep.txt")), "k");
    EXPECT_EQ(fw::Json::parse(app.call("get_file_info", args({{"filePath", l + "//"}})).text)["name"], "dirlink");
}

TEST_F(Files, FileInfoNamesFlagsAndTimes) {
    put(at("doc.tar.gz"), "12345");
    set_mtime(at("doc.tar.gz"), 1700000000, 999);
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
        EXPECT_EQ(j["path"], row.path);
    }

    auto info = [&](const fs::path& p) { return fw::Json::parse(path_call("get_file_info", p).text); };
    ::chmod(at("sub/plain").c_str(), 0444);
    EXPECT_EQ(info(at("sub/plain"))["permissions"], fw::Json::parse(R"({"readable":true,"writable":false})"));
    EXPECT_EQ(info(at("sub"))["is_directory"], true);
    EXPECT_EQ(info(at("sub"))["is_file"], false);
    set_mtime(at("sub/a."), -5000);
    EXPECT_EQ(info(at("sub/a."))["modified"], 0);
    EXPECT_EQ(path_call("get_file_info", at("gone")).text, "File or directory does not exist: " + at("gone").string());
}

TEST_F(Files, SecureFilesRoundTripAndRefuseWhatIsNoFile) {
    const std::string text = "\xEF\xBB\xBFkey=\u00e9\n";
    EXPECT_EQ(app.call("write_secure_file", args({{"filePath", at("s").string()}, {"content", text}})).text, "true");
    EXPECT_EQ(fw::Json::parse(path_call("read_secure_file", at("s")).text), text);
    EXPECT_EQ(fw::Json::parse(path_call("read_file", at("s")).text)["content"], text);
    EXPECT_EQ(app.call("write_secure_file", args({{"filePath", at("no/dir/s").string()}, {"content", ""}})).text,
              "Failed to write file: No such file or directory (os error 2)");
    EXPECT_EQ(path_call("read_secure_file", at("none")).text,
              "Failed to read file: No such file or directory (os error 2)");
    fs::create_directory(at("d"));
    EXPECT_EQ(path_call("read_secure_file", at("d")).text, "Failed to read file: Is a directory (os error 21)");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(path_call("read_secure_file", at("fifo")).text, "Failed to read file: not a regular file");
    EXPECT_EQ(path_call("read_secure_file", "/dev/zero").text, "Failed to read file: not a regular file");
    put(at("bad"), "\xC3");
    EXPECT_EQ(path_call("read_secure_file", at("bad")).text, "Failed to read file: stream did not contain valid UTF-8");
}

// Up to 4 MiB, in the worst case for the answer's text (every byte a NUL, six bytes escaped); above
// it the refusal, without reading a large file whole (a sparse 256 MiB one here).
TEST_F(Files, SecureFilesAreReadUpTo4MBAndRefusedAbove) {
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

// ---- the project tree

struct Tree : Files {
    // Every entry gets the same time, so whole replies can be compared.
    void stamp(const fs::path& root) {
        for (auto& e : fs::recursive_directory_iterator(root)) set_mtime(e.path(), 1000, 5);
    }
    std::string tree(const fs::path& p) { return app.call("get_file_tree", args({{"projectPath", p.string()}})).text; }
    std::string node(const fs::path& p, const std::string& name, const char* kind_and_rest) {
        return R"({"name":")" + name + R"(","path":")" + (p / name).string() + "\"," + kind_and_rest +
               R"(,"modified":{"secs_since_epoch":1000,"nanos_since_epoch":5}})";
    }
    std::string file(const fs::path& p, const std::string& name, int size) {
        return node(p, name, (R"("is_directory":false,"children":null,"size":)" + std::to_string(size)).c_str());
    }
    std::string folder(const fs::path& p, const std::string& name, const std::string& children) {
        return node(p, name, (R"("is_directory":true,"children":[)" + children + R"(],"size":null)").c_str());
    }
};

TEST_F(Tree, OrderFilterAndDepth) {
    auto p = at("proj");
    put(p / "b.txt", "bb");
    put(p / "B.txt", "B");
    put(p / "a", "");
    put(p / "ab", "");
    put(p / ".env", "secret");
    put(p / "src/main.c", "int");
    put(p / "node_modules/x.js", "");
    put(p / "src/node_modules/y.js", "");
    put(p / "Node_modules/z.js", "");
    put(p / "l1/l2/l3/l4/deep.txt", "");
    stamp(p);
    std::string want = "[" + folder(p, "Node_modules", file(p / "Node_modules", "z.js", 0)) + "," +
                       folder(p, "l1", folder(p / "l1", "l2", folder(p / "l1/l2", "l3", ""))) + "," +
                       folder(p, "src", file(p / "src", "main.c", 3)) + "," + file(p, "B.txt", 1) + "," +
                       file(p, "a", 0) + "," + file(p, "ab", 0) + "," + file(p, "b.txt", 2) + "]";
    EXPECT_EQ(tree(p), want);
    // A trailing separator is not doubled.
    EXPECT_NE(tree(p.string() + "/").find("\"path\":\"" + (p / "a").string() + "\""), std::string::npos);
}

TEST_F(Tree, LinksAreLeavesAndOddNamesAreKept) {
    auto p = at("proj");
    put(at("outside/inside.txt"), "x");
    fs::create_directories(p);
    fs::create_directory_symlink(at("outside"), p / "link");
    put(p / std::string("bad\xFFname"), "");
    stamp(p);
    auto link_size = static_cast<int>(at("outside").string().size());
    // "?" (0x3F) sorts before "l".
    EXPECT_EQ(tree(p), "[" R"({"name":"?","path":")" + p.string() + "/bad\uFFFDname" +
                           R"(","is_directory":false,"children":null,"size":0,"modified":{"secs_since_epoch":1000,"nanos_since_epoch":5}},)" +
                           file(p, "link", link_size) + "]");
}

// Many subfolders of the root, each walked apart: the answer keeps their order and depth.
TEST_F(Tree, ManySubfoldersJoinedInOrder) {
    auto p = at("wide");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("d" + std::to_string(100 + i));
    for (auto& n : names) {
        put(p / n / "x.txt", "xx");
        put(p / n / "in/y.txt", "y");
        put(p / n / "in/deeper/z.txt", "");
    }
    put(p / "top.txt", "t");
    stamp(p);
    std::string want = "[";
    for (auto& n : names) {
        auto d = p / n;
        want += folder(p, n, folder(d, "in", folder(d / "in", "deeper", "") + "," + file(d / "in", "y.txt", 1)) +
                                 "," + file(d, "x.txt", 2)) + ",";
    }
    want += file(p, "top.txt", 1) + "]";
    for (int round = 0; round < 3; ++round) EXPECT_EQ(tree(p), want) << round;
}

// A tree node as the record writer puts it: the command's text must match it byte for byte.
struct Node {
    std::string name, path;
    bool is_directory = false;
    std::optional<std::vector<Node>> children;
    std::optional<uint64_t> size;
    std::optional<fw::OJson> modified;
};
CORVANTA_RECORD(Node, name, path, is_directory, children, size, modified)

TEST_F(Tree, EscapedNamesAndPathsAsTheRecordWriterPutsThem) {
    // A root that needs escaping itself, so every path's prefix does.
    auto p = at("r\"o\\ot");
    const std::string dir = "0 \"q\"\t", in_dir = "a\\b";
    // Each name starts with its place in the order; the unnamed "?" (0x3F) comes after the digits.
    const std::vector<std::string> names = {
        "1 say \"hi\"", "2 back\\slash", "3 tab\tcr\rff\fbs\bnl\n", "4 ctl\x01\x1f", "5 del\x7f",
        "6 \xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xE2\x80\xA8", "\xFF\xFE"};
    put(p / dir / in_dir, "ab");
    put(p / dir / ".\xFF", "");  // a dot-name that is not UTF-8 is not a dot-name: it shows as "?"
    for (size_t i = 0; i < names.size(); ++i) put(p / names[i], std::string(i, 'x'));
    for (auto& e : fs::recursive_directory_iterator(p)) set_mtime(e.path(), 1700000000, 999999999);
    set_mtime(p / names[0], 0, 0);
    auto time = [](int64_t s, uint32_t ns) { return fw::OJson{{"secs_since_epoch", s}, {"nanos_since_epoch", ns}}; };
    auto leaf = [&](const fs::path& at, const std::string& name, const std::string& shown, uint64_t size) {
        return Node{shown, corvanta::lossy_utf8((at / name).string()), false, std::nullopt, size, time(1700000000, 999999999)};
    };
    std::vector<Node> want;
    want.push_back({dir, (p / dir).string(), true,
                    std::vector<Node>{leaf(p / dir, ".\xFF", "?", 0), leaf(p / dir, in_dir, in_dir, 2)}, std::nullopt,
                    time(1700000000, 999999999)});
    for (size_t i = 0; i < names.size(); ++i)
        want.push_back(leaf(p, names[i], i + 1 < names.size() ? names[i] : "?", i));
    want[1].modified = time(0, 0);
    EXPECT_EQ(tree(p), fw::dump(fw::encode(want)));
}

// Trees of every shape the shared walk splits differently: the text is the record writer's for
// the same nodes, whichever worker walked which folder.
TEST_F(Tree, EveryShapeAnswersAsTheRecordWriterPutsIt) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    auto files = [](const fs::path& dir, int n) {
        for (int i = 0; i < n; ++i) put(dir / ("f" + std::to_string(i)), std::string(i % 3, 'x'));
    };
    const Row rows[] = {
        {"one top folder fanning out",
         [&](const fs::path& p) {
             for (int i = 0; i < 60; ++i) {
                 files(p / "top" / ("m" + std::to_string(i)), i % 4);
                 fs::create_directories(p / "top" / ("m" + std::to_string(i)) / "deeper/still");
             }
             files(p / "top", 3);
         }},
        {"fan-out at every level",
         [&](const fs::path& p) {
             for (int a = 0; a < 12; ++a)
                 for (int b = 0; b < 12; ++b) files(p / ("a" + std::to_string(a)) / ("b" + std::to_string(b)), 2);
             files(p, 5);
         }},
        {"a chain with empty folders beside it",
         [&](const fs::path& p) {
             put(p / "x/y/z/w/f", "");
             for (int i = 0; i < 20; ++i) fs::create_directories(p / ("e" + std::to_string(i)));
         }},
    };
    // The nodes a walk of `dir` at `depth` is to answer, in its order.
    std::function<std::vector<Node>(const fs::path&, int)> nodes = [&](const fs::path& dir, int depth) {
        std::vector<Node> out;
        for (auto& e : fs::directory_iterator(dir)) {
            const bool is_dir = e.is_directory() && !e.is_symlink();
            Node n{e.path().filename().string(), e.path().string(), is_dir, std::nullopt, std::nullopt,
                   fw::OJson{{"secs_since_epoch", 1000}, {"nanos_since_epoch", 5}}};
            if (is_dir) n.children = depth + 1 < 3 ? nodes(e.path(), depth + 1) : std::vector<Node>{};
            else n.size = fs::file_size(e.path());
            out.push_back(std::move(n));
        }
        std::sort(out.begin(), out.end(), [](const Node& a, const Node& b) {
            return a.is_directory != b.is_directory ? a.is_directory : a.name < b.name;
        });
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path p = at(std::to_string(&row - rows));
        row.make(p);
        stamp(p);
        const std::string want = fw::dump(fw::encode(nodes(p, 0)));
        for (int round = 0; round < 3; ++round) EXPECT_EQ(tree(p), want) << round;
    }
}

TEST_F(Tree, MissingEmptyFileOldTimeAndUnreadable) {
    corvanta::testing::CallResult r;
    auto out = out_of([&] { r = app.call("get_file_tree", args({{"projectPath", at("none").string()}})); });
    EXPECT_EQ(r.text, "[]");
    EXPECT_EQ(out, "Project path does not exist: " + at("none").string() + "\n");
    fs::create_directory(at("empty"));
    EXPECT_EQ(tree(at("empty")), "[]");
    put(at("file"), "x");
    EXPECT_EQ(tree(at("file")), "Failed to read directory " + at("file").string() + ": Not a directory (os error 20)");
    put(at("old/sub/f"), "");
    set_mtime(at("old/sub/f"), -1);
    EXPECT_EQ(tree(at("old")), kBeforeEpoch);
}

// A time before 1970 fails the whole answer wherever it is, also in a folder walked apart from
// the root whose text is joined before the rest.
TEST_F(Tree, ATimeBefore1970AnywhereFailsTheWholeTree) {
    const char* const rows[] = {"d100/x.txt", "d100/in/y.txt", "d100/in", "d101/x.txt", "d139/in/y.txt", "top.txt"};
    for (const char* old : rows) {
        SCOPED_TRACE(old);
        const fs::path p = at("wide");
        fs::remove_all(p);
        for (int i = 0; i < 40; ++i) {
            const fs::path d = p / ("d" + std::to_string(100 + i));
            put(d / "x.txt", "xx");
            put(d / "in/y.txt", "y");
        }
        put(p / "top.txt", "t");
        set_mtime(p / old, -1);
        for (int round = 0; round < 3; ++round) EXPECT_EQ(tree(p), kBeforeEpoch) << round;
    }
}

// Fewer levels, and a range of the folder's own entries in the answer's order: the same nodes
// the whole answer has there, the folders outside the range never opened.
TEST_F(Tree, DepthAndRangeAnswerPartOfTheTree) {
    auto p = at("proj");
    for (const char* n : {"c", "a", "b"}) put(p / n / "in/deep/f.txt", "f");
    for (const char* n : {"z.txt", "y.txt", "x.txt", "w.txt"}) put(p / n, n);
    fs::create_directory_symlink(p / "a", p / "link");  // a leaf, in a range as in the whole
    stamp(p);
    const fw::OJson whole = fw::OJson::parse(tree(p));
    ASSERT_EQ(whole.size(), 8u);
    auto call = [&](const std::string& extra) {
        return app.call("get_file_tree", R"({"projectPath":)" + fw::Json(p.string()).dump() + extra + "}").text;
    };
    auto slice = [&](size_t from, size_t n) {
        fw::OJson out = fw::OJson::array();
        for (size_t i = from; i < std::min(from + n, whole.size()); ++i) out.push_back(whole[i]);
        return out.dump();
    };
    struct Row {
        std::string extra, want;
    };
    const Row rows[] = {
        {R"(,"from":0)", whole.dump()},
        {R"(,"from":2,"count":3)", slice(2, 3)},
        {R"(,"count":1)", slice(0, 1)},
        {R"(,"from":5,"count":100)", slice(5, 100)},
        {R"(,"from":8)", "[]"},
        {R"(,"from":1,"count":0)", "[]"},
        {R"(,"depth":3)", whole.dump()},
        {R"(,"depth":1,"from":1,"count":1)", "[" + folder(p, "b", "") + "]"},
        {R"(,"depth":2,"from":1,"count":1)", "[" + folder(p, "b", folder(p / "b", "in", "")) + "]"},
        {R"(,"depth":0)", "depth must be 1, 2 or 3"},
        {R"(,"depth":4)", "depth must be 1, 2 or 3"},
    };
    for (const auto& r : rows) EXPECT_EQ(call(r.extra), r.want) << r.extra;
    // A closed folder outside the range is not met.
    ::chmod((p / "a").c_str(), 0);
    {
        corvanta::testing::WithoutAccessOverride unprivileged;
        ASSERT_TRUE(unprivileged.ok());
        TestApp as_user{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
        auto ranged = [&](const std::string& extra) {
            return as_user.call("get_file_tree", R"({"projectPath":)" + fw::Json(p.string()).dump() + extra + "}").text;
        };
        EXPECT_EQ(ranged(R"(,"from":1)"), slice(1, 7));
        EXPECT_EQ(ranged(R"(,"count":1)"), "Failed to read directory " + (p / "a").string() + ": Permission denied (os error 13)");
    }
    ::chmod((p / "a").c_str(), 0755);
}

// Folders closed to the caller, wherever the walk is shared out: the answer is the error (never
// the text walked around it), and of several, the first met in the order the folders are listed
// in, which is not the order of the answer.
TEST_F(Tree, ClosedFoldersAnswerTheFirstErrorInListingOrder) {
    const std::string denied = ": Permission denied (os error 13)";
    // Each row builds its tree, closes folders (mode, path) and answers the error it expects.
    using Closed = std::vector<std::pair<mode_t, fs::path>>;
    struct Row {
        const char* name;
        std::function<std::string(const fs::path&, Closed&)> make;
    };
    const Row rows[] = {
        {"a subfolder of the root",
         [&](const fs::path& p, Closed& closed) {
             put(p / "closed/f", "");
             put(p / "open.txt", "");
             closed.push_back({0, p / "closed"});
             return "Failed to read directory " + (p / "closed").string() + denied;
         }},
        {"deep below one top folder that fans out",
         [&](const fs::path& p, Closed& closed) {
             for (int i = 0; i < 40; ++i) put(p / "top" / ("d" + std::to_string(10 + i)) / "f.txt", "f");
             closed.push_back({0, p / "top/d27"});
             return "Failed to read directory " + (p / "top/d27").string() + denied;
         }},
        {"listed but not searchable",
         [&](const fs::path& p, Closed& closed) {
             for (int i = 0; i < 8; ++i) put(p / ("d" + std::to_string(i)) / "in/f.txt", "f");
             closed.push_back({0444, p / "d5/in"});
             return std::string("Failed to read directory entry") + denied;
         }},
        {"two, the first listed sorting last",
         [&](const fs::path& p, Closed& closed) {
             for (const char* n : {"c", "h", "a", "f", "d", "b", "g", "e"}) put(p / n / "f.txt", "f");
             std::vector<std::string> listed;
             DIR* d = ::opendir(p.c_str());
             while (dirent* e = ::readdir(d))
                 if (e->d_name[0] != '.') listed.push_back(e->d_name);
             ::closedir(d);
             // A pair the listing has in the other order than the answer.
             for (size_t i = 0; i < listed.size(); ++i)
                 for (size_t j = i + 1; j < listed.size(); ++j)
                     if (listed[j] < listed[i]) {
                         closed.push_back({0, p / listed[i]});
                         closed.push_back({0, p / listed[j]});
                         return "Failed to read directory " + (p / listed[i]).string() + denied;
                     }
             ADD_FAILURE() << "the folder lists in sorted order";
             return std::string();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path p = at(std::to_string(&row - rows));
        Closed closed;
        const std::string want = row.make(p, closed);
        for (auto& [mode, dir] : closed) ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        {
            corvanta::testing::WithoutAccessOverride unprivileged;
            ASSERT_TRUE(unprivileged.ok());
            TestApp as_user{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
            for (int round = 0; round < 3; ++round)
                EXPECT_EQ(as_user.call("get_file_tree", args({{"projectPath", p.string()}})).text.substr(0, 300), want)
                    << round;
        }
        for (auto& c : closed) ::chmod(c.second.c_str(), 0755);
    }
}

// ---- the folder picker

TEST_F(Files, PickerChosenCancelledAndDropped) {
    using Kind = FakePlatform::PickAnswer::Kind;
    struct Row {
        FakePlatform::PickAnswer answer;
        std::string reply;
        std::string lines;
    };
    const std::string open = "[FileSystem] Opening directory selection dialog\n";
    const Row rows[] = {
        {{Kind::Choose, "/home/u/Proj\xFF"}, "{\"canceled\":false,\"file_path\":\"/home/u/Proj\uFFFD\",\"error\":null}",
         open + "[FileSystem] \u2705 Directory selected: /home/u/Proj\uFFFD\n"},
        {{Kind::Cancel, ""}, R"({"canceled":true,"file_path":"","error":null})",
         open + "[FileSystem] Directory selection canceled\n"},
        {{Kind::Drop, ""}, "Dialog operation failed", open},
    };
    for (const auto& row : rows) {
        {
            std::lock_guard<std::mutex> l(app.platform().m);
            app.platform().picks.push_back(row.answer);
        }
        corvanta::testing::CallResult r;
        auto out = out_of([&] { r = app.call("select_directory", "{}", "main", 10); });
        EXPECT_EQ(r.text, row.reply);
        EXPECT_EQ(out, row.lines);
    }
    EXPECT_EQ(app.platform().picks_asked, 3);
    // The dialog says what it is for, not the program's file name.
    EXPECT_EQ(app.platform().pick_titles, std::vector<std::string>(3, "Choose a folder"));
}

}  // namespace
