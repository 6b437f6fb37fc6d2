// System information over a /proc fixture, and once over the real /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/system.h"
#include "platform/sysinfo/procfs.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
namespace fw = corvanta::fw;
namespace sysinfo = corvanta::platform::sysinfo;
using corvanta::testing::TempDir;
using corvanta::testing::TestApp;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A process as /proc shows it: stat with utime and stime, statm with resident pages, comm.
void put_process(const fs::path& root, int pid, const std::string& comm, int utime, int stime, int pages) {
    auto d = root / std::to_string(pid);
    put(d / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(utime) +
                        " " + std::to_string(stime) + " 0 0 20 0 1 0 50 1000 10\n");
    put(d / "statm", "1000 " + std::to_string(pages) + " 50 1 0 100 0\n");
    put(d / "comm", comm + "\n");
}

struct ProcFixture : ::testing::Test {
    TempDir tmp;
    fs::path root = tmp.path / "proc";
    std::unique_ptr<TestApp> app;
    void SetUp() override {
        put(root / "meminfo", "MemTotal:        8388607 kB\nMemFree:          100000 kB\nMemAvailable:    4194304 kB\n");
        put(root / "stat",
            "cpu  400 0 400 4000 0 0 0 0 0 0\ncpu0 100 0 100 1000 0 0 0 0 0 0\ncpu1 100 0 100 1000 0 0 0 0 0 0\n"
            "cpu2 100 0 100 1000 0 0 0 0 0 0\ncpu3 100 0 100 1000 0 0 0 0 0 0\nintr 1 2 3\nctxt 99\n");
        put_process(root, 1, "init", 5, 5, 10);
        put_process(root, 42, "odd) name", 1, 1, 2);
        put_process(root, 7, "bad\xFF", 0, 0, 1);
        put(root / "self" / "comm", "not a pid\n");
        corvanta::testing::TestAppOptions o;
        o.settings["proc_root"] = root.string();
        app = std::make_unique<TestApp>(corvanta::testing::table_of(corvanta::commands::declare_system), o);
    }
};

TEST_F(ProcFixture, AnswersInKeyOrderWithTheBuildTarget) {
    const auto page = std::to_string(::sysconf(_SC_PAGESIZE));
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
    EXPECT_FALSE(app->call("is_app_installed", R"({"appName":5})").ok);
}

TEST_F(ProcFixture, WhatCannotBeReadIsZeroAndMemoryNeverGoesNegative) {
    put(root / "meminfo", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n");
    EXPECT_EQ(app->call("get_system_info").text,
              R"({"os":"linux","arch":"x86_64","cpu_count":4,"total_memory":1024000,"used_memory":0})");
    fs::remove_all(root);
    EXPECT_EQ(app->call("get_system_info").text,
              R"({"os":"linux","arch":"x86_64","cpu_count":0,"total_memory":0,"used_memory":0})");
    EXPECT_EQ(app->call("get_running_processes").text, "[]");
}

TEST_F(ProcFixture, ProcessorShareBetweenSamples) {
    auto first = sysinfo::take_sample(root.string());
    ASSERT_EQ(first.processes.size(), 3u);
    // Between the samples: 1000 ticks pass on the four processors, init uses 50, pid 42 ends,
    // pid 9 starts, and pid 7 is half gone (no statm any more).
    put(root / "stat", "cpu0 350 0 100 1000\ncpu1 350 0 100 1000\ncpu2 350 0 100 1000\ncpu3 350 0 100 1000\n");
    put_process(root, 1, "init", 30, 30, 10);
    fs::remove_all(root / "42");
    fs::remove(root / "7" / "statm");
    put_process(root, 9, "new", 500, 0, 1);
    auto second = sysinfo::take_sample(root.string());
    auto use = sysinfo::process_use(first, second);
    ASSERT_EQ(use.size(), 2u);
    EXPECT_EQ(use[0].pid, 1u);
    EXPECT_FLOAT_EQ(use[0].cpu_usage, 20.0f);  // 50 / 1000 x 100 x 4
    EXPECT_EQ(use[1].pid, 9u);
    EXPECT_EQ(use[1].cpu_usage, 0.0f);
    // No time passed: 0, never NaN.
    for (auto& p : sysinfo::process_use(second, second)) EXPECT_EQ(p.cpu_usage, 0.0f);
}

TEST(RealProc, CountsAgreeAndThisProcessIsListed) {
    TestApp app(corvanta::testing::table_of(corvanta::commands::declare_system));
    auto info = fw::Json::parse(app.call("get_system_info").text);
    auto caps = fw::Json::parse(app.call("detect_capabilities").text);
    EXPECT_GT(info["cpu_count"].get<uint64_t>(), 0u);
    EXPECT_EQ(info["cpu_count"], caps["cpu_cores"]);
    EXPECT_LE(info["used_memory"].get<uint64_t>(), info["total_memory"].get<uint64_t>());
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
