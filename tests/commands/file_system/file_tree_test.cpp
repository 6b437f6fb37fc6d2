// The project tree, in a private temporary folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/file_system.h"
#include "support/files_fixture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/without_access_override.h"
#include "utils/utf8.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::args;
using corvanta::testing::Files;
using corvanta::testing::kBeforeEpoch;
using corvanta::testing::put;
using corvanta::testing::set_mtime;

namespace {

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
    // A link: a leaf with the link's own size, said to be a link.
    std::string link(const fs::path& p, const std::string& name, size_t size) {
        std::string n = file(p, name, static_cast<int>(size));
        return n.substr(0, n.size() - 1) + R"(,"is_link":true})";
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
    fs::create_directory_symlink(p, p / "loop");  // followed, it would never end
    put(p / std::string("bad\xFFname"), "");
    stamp(p);
    // "?" (0x3F) sorts before "l".
    EXPECT_EQ(tree(p), "[" R"({"name":"?","path":")" + p.string() + "/bad\uFFFDname" +
                           R"(","is_directory":false,"children":null,"size":0,"modified":{"secs_since_epoch":1000,"nanos_since_epoch":5}},)" +
                           link(p, "link", at("outside").string().size()) + "," +
                           link(p, "loop", p.string().size()) + "]");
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

}  // namespace
