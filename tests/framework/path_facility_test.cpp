/*
 * Runs the path commands through a test app, one table row per call, and compares both the success
 * flag and the exact answer text. The environment is fixed, so the folder answers do not depend on
 * the machine running the test. Rows are independent, since each call carries its whole input in
 * its JSON arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/facilities.h"
#include "support/test_app.h"

using namespace corvanta;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

TEST(PathFacility, Functions) {
    // The lambda is called on the spot to fill the options before the app is built from them.
    TestApp t(fw::CommandTable{}, [] {
        TestAppOptions o;
        o.env = corvanta::testing::env_of({{"XDG_DATA_HOME", "/home/u/.local/share"}, {"HOME", "/home/u"}});
        return o;
    }());
    struct Case { std::string command, args; bool ok; std::string text; };
    // A successful answer is JSON text, so strings keep their quotes, while a failure is the bare
    // message. In the join row, b/.. cancels out, the empty part adds nothing and the last slash
    // is dropped, leaving /a/c/d. In the resolve row, /abs discards the x before it and y/..
    // cancels. A leading dot, as in .bashrc, starts no extension.
    const Case cases[] = {
        {"basename", R"({"path":"/a/b/report.txt"})", true, R"("report.txt")"},
        {"basename", R"({"path":"/a/b/report.txt","ext":".txt"})", true, R"("report")"},
        {"basename", R"({"path":"/a/b/"})", true, R"("b")"},
        {"basename", R"({"path":"/"})", false, "Couldn't get the basename of /"},
        {"dirname", R"({"path":"/a/b/c"})", true, R"("/a/b")"},
        {"dirname", R"({"path":"/"})", false, "Couldn't get the parent directory of /"},
        {"extname", R"({"path":"/a/b.tar.gz"})", true, R"("gz")"},
        {"extname", R"({"path":"/a/.bashrc"})", false, "Couldn't get the extension of /a/.bashrc"},
        {"is_absolute", R"({"path":"/a"})", true, "true"},
        {"is_absolute", R"({"path":"a/b"})", true, "false"},
        {"join", R"({"paths":["/a","b/../c","","d/"]})", true, R"("/a/c/d")"},
        {"normalize", R"({"path":"/a/./b//c/../"})", true, R"("/a/b")"},
        {"normalize", R"({"path":""})", true, R"(".")"},
        {"resolve", R"({"paths":["x","/abs","y/.."]})", true, R"("/abs")"},
        {"resolve_directory", R"({"directory":"appData"})", true,
         R"("/home/u/.local/share/com.corvanta.assistant")"},
        {"resolve_directory", R"({"directory":"appLog","path":"a/b.log"})", true,
         R"("/home/u/.local/share/com.corvanta.assistant/logs/a/b.log")"},
        {"resolve_directory", R"({"directory":"appData","path":"../other"})", false, "path leaves the directory: ../other"},
        {"resolve_directory", R"({"directory":"appData","path":"/etc"})", false,
         "path must be relative to the directory: /etc"},
        {"resolve_directory", R"({"directory":"desktop"})", false, "unknown directory `desktop`"},
    };
    for (const auto& c : cases) {
        // The text goes into the failure message of the flag check, so an unexpected refusal shows
        // its reason.
        auto r = t.call("plugin:path|" + c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << ": " << r.text;
        EXPECT_EQ(r.text, c.text) << c.command << " " << c.args;
    }
}

