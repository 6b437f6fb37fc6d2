#include "utils/stdout_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

// Each line reaches standard output whole, however many threads print at once.
TEST(PrintLine, LinesFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 8, kLines = 500;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string line = "thread " + std::to_string(t) + " " + std::string(200, char('a' + t));
            for (int i = 0; i < kLines; ++i) print_line(line);
        });
    for (auto& t : threads) t.join();
    print_line(std::string("with\0zero", 9));
    std::istringstream out(::testing::internal::GetCapturedStdout());
    int count = 0;
    for (std::string l; count < kThreads * kLines && std::getline(out, l); ++count) {
        ASSERT_EQ(l.size(), 209u) << count;
        const char c = l.back();
        EXPECT_EQ(l, "thread " + std::to_string(c - 'a') + " " + std::string(200, c));
    }
    EXPECT_EQ(count, kThreads * kLines);
    std::string last;
    std::getline(out, last);
    EXPECT_EQ(last, std::string("with\0zero", 9));
}

}  // namespace
}  // namespace corvanta
