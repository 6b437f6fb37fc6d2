/*
 * Writes a small set of proc files into a temporary folder and runs the declare_system commands
 * with the proc_root setting pointing there. SetUp writes the files before it creates the app, so
 * they are in place whenever the app first reads them. Tests can add or replace entries with put
 * and put_process.
 */
#pragma once
// A /proc of the test's own making, with the system commands reading it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "commands/system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace corvanta::testing {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A process as /proc shows it: stat with utime and stime, statm with resident pages, comm.
inline void put_process(const fs::path& root, int pid, const std::string& comm, int utime, int stime, int pages) {
    auto d = root / std::to_string(pid);
    // utime and stime must stay the 14th and 15th fields, where /proc defines them.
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
        // The first line sums the four cores: 800 of 4800 ticks are not idle.
        put(root / "stat",
            "cpu  400 0 400 4000 0 0 0 0 0 0\ncpu0 100 0 100 1000 0 0 0 0 0 0\ncpu1 100 0 100 1000 0 0 0 0 0 0\n"
            "cpu2 100 0 100 1000 0 0 0 0 0 0\ncpu3 100 0 100 1000 0 0 0 0 0 0\nintr 1 2 3\nctxt 99\n");
        put_process(root, 1, "init", 5, 5, 10);
        // The name holds ")" and a space, so splitting stat at the first of either goes wrong.
        put_process(root, 42, "odd) name", 1, 1, 2);
        // The byte FF never occurs in valid UTF-8.
        put_process(root, 7, "bad\xFF", 0, 0, 1);
        put(root / "self" / "comm", "not a pid\n");
        TestAppOptions o;
        o.settings["proc_root"] = root.string();
        app = std::make_unique<TestApp>(table_of(corvanta::commands::declare_system), o);
    }
};

}  // namespace corvanta::testing
