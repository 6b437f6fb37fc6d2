// The system commands over a /proc fixture, and once over the real /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/system.h"
#include "support/proc_fixture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::ProcFixture;
using corvanta::testing::put;

namespace {

// Calls the system commands over a /proc tree that the fixture lays out and compares whole JSON
// answers, so key order and number format count as well as values. Later tests overwrite or delete
// that tree to reach the fallback answers. The last one uses the real /proc, where values differ
// by machine and only their relations can be checked.
TEST_F(ProcFixture, AnswersInKeyOrderWithTheBuildTarget) {
    // The expected memory figures are page counts times the page size, which is asked of the
    // system: 10 pages of 4096 bytes give 40960.
    const auto page = std::to_string(::sysconf(_SC_PAGESIZE));
    // ram_gb is rounded down: 8589933568 bytes is 1024 short of 8 GiB, so it reads 7. The process
    // names cover bytes that are not valid UTF-8, which become U+FFFD, and a closing parenthesis
    // inside a name, which must not end it early.
    const std::pair<const char*, std::string> rows[] = {
        {"get_system_info",
         R"({"os":"linux","arch":"x86_64","cpu_count":4,"total_memory":8589933568,"used_memory":4294966272})"},
        {"detect_capabilities",
         R"({"platform":"linux","arch":"x86_64","is_apple_silicon":false,"offline_whisper_supported":false,"ram_gb":7,"cpu_cores":4})"},
        // Two samples back to back over a still fixture: no processor time passed.
        {"get_running_processes", "[" R"({"pid":1,"name":"init","cpu_usage":0.0,"memory_usage":)" +
                                      std::to_string(10 * std::stol(page)) +
                                      R"(},{"pid":7,"name":"bad)" "\uFFFD" R"(","cpu_usage":0.0,"memory_usage":)" + page +
                                      R"(},{"pid":42,"name":"odd) name","cpu_usage":0.0,"memory_usage":)" +
                                      std::to_string(2 * std::stol(page)) + "}]"},
        {"get_active_windows", "[]"},
    };
    for (const auto& [cmd, want] : rows) EXPECT_EQ(app->call(cmd).text, want) << cmd;
}

TEST_F(ProcFixture, IsAppInstalledNeedsItsNameOnly) {
    EXPECT_EQ(app->call("is_app_installed", R"({"appName":"firefox"})").text, "false");
    auto r = app->call("is_app_installed", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "command is_app_installed missing required key appName");
    // A name that is not text fails the call too, rather than being answered with false.
    EXPECT_FALSE(app->call("is_app_installed", R"({"appName":5})").ok);
}

TEST_F(ProcFixture, WhatCannotBeReadIsZeroAndMemoryNeverGoesNegative) {
    // Available memory exceeds the total here. An unsigned subtraction would wrap to a huge
    // number, so used memory must stop at 0. The total is 1000 kB * 1024 = 1024000.
    put(root / "meminfo", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n");
    EXPECT_EQ(app->call("get_system_info").text,
              R"({"os":"linux","arch":"x86_64","cpu_count":4,"total_memory":1024000,"used_memory":0})");
    // With the whole tree gone, the commands still answer, with zeros and an empty list.
    fs::remove_all(root);
    EXPECT_EQ(app->call("get_system_info").text,
              R"({"os":"linux","arch":"x86_64","cpu_count":0,"total_memory":0,"used_memory":0})");
    EXPECT_EQ(app->call("get_running_processes").text, "[]");
}

TEST(RealProc, CountsAgreeAndThisProcessIsListed) {
    TestApp app(corvanta::testing::table_of(corvanta::commands::declare_system));
    auto info = fw::Json::parse(app.call("get_system_info").text);
    auto caps = fw::Json::parse(app.call("detect_capabilities").text);
    EXPECT_GT(info["cpu_count"].get<uint64_t>(), 0u);
    EXPECT_EQ(info["cpu_count"], caps["cpu_cores"]);
    EXPECT_LE(info["used_memory"].get<uint64_t>(), info["total_memory"].get<uint64_t>());
    // Shifting right by 30 divides by 2^30 and drops the remainder, the same rounding as ram_gb.
    EXPECT_EQ(caps["ram_gb"], info["total_memory"].get<uint64_t>() >> 30);
    auto procs = fw::Json::parse(app.call("get_running_processes").text);
    bool found = false;
    for (auto& p : procs) {
        EXPECT_TRUE(p["cpu_usage"].is_number());
        if (p["pid"] == static_cast<uint32_t>(::getpid())) found = p["memory_usage"].get<uint64_t>() > 0;
    }
    EXPECT_TRUE(found);
}

}  // namespace
