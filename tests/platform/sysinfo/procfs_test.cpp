// Processor shares from two samples of a /proc fixture.
#include "platform/sysinfo/procfs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/proc_fixture.h"

namespace fs = std::filesystem;
namespace sysinfo = corvanta::platform::sysinfo;
using corvanta::testing::ProcFixture;
using corvanta::testing::put;
using corvanta::testing::put_process;

namespace {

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


}  // namespace
