// The project tree through the command: listing, one stat per entry, sorting and the JSON reply.
//   BM_FileTree10k: 10,000 files over three levels (10 x 10 folders of 100 files each). Target:
//     under 50 ms.
//   BM_FileTreeBesideFind/<shape>: 100,000 files, warm, beside
//     `find <tree> -printf '%p\t%y\t%s\t%T@\n'` of the same tree in turns (ratio = ours / find;
//     target at most 1). Shapes: "spread", 100 top folders of 10 folders of 100 files (101,100
//     nodes); "one_top", one top folder of 1,000 folders of 100 files (101,001 nodes), where all
//     the fan-out is below the root.
//   BM_FileTreePage/<from>: one folder of 100,000 files, one level, 5,000 entries from the
//     <from>-th (as the files view reads it, a page a call), beside the whole one-level answer of
//     the same folder in turns (ratio = page / whole).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "beside.h"
#include "commands/file_system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using Clock = std::chrono::steady_clock;

// `outer` x `inner` folders of 100 one-byte files each.
void make_tree(const std::filesystem::path& root, int outer, int inner) {
    for (int a = 0; a < outer; ++a)
        for (int b = 0; b < inner; ++b) {
            auto dir = root / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
            std::filesystem::create_directories(dir);
            for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".ts")) << "x";
        }
}

struct TreeCall {
    corvanta::testing::TestApp app{corvanta::testing::table_of(corvanta::commands::declare_file_system)};
    std::string args;
    explicit TreeCall(const std::filesystem::path& root)
        : args(corvanta::fw::Json{{"projectPath", root.string()}}.dump()) {}
    corvanta::testing::CallResult once() { return app.call("get_file_tree", args); }
};

void BM_FileTree10k(benchmark::State& state) {
    corvanta::testing::TempDir root;
    make_tree(root.path, 10, 10);
    TreeCall call(root.path);
    for (auto _ : state) {
        auto r = call.once();
        if (!r.ok) {
            state.SkipWithError(r.text.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FileTree10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `find` over `root` with its output to /dev/null; seconds, or -1.
double find_seconds(const std::filesystem::path& root) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string dir = root.string(), format = "%p\t%y\t%s\t%T@\n";
    char* argv[] = {const_cast<char*>("find"), dir.data(), const_cast<char*>("-printf"), format.data(), nullptr};
    auto t0 = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "find", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? secs : -1;
}

void BM_FileTreeBesideFind(benchmark::State& state, size_t shape) {
    struct Shape {
        int outer, inner;
    };
    static const Shape shapes[] = {{100, 10}, {1, 1000}};
    static corvanta::testing::TempDir roots[std::size(shapes)];
    static bool made[std::size(shapes)] = {};
    const auto& root = roots[shape].path;
    if (!made[shape]) make_tree(root, shapes[shape].outer, shapes[shape].inner);
    made[shape] = true;
    TreeCall call(root);
    if (find_seconds(root) < 0) {
        state.SkipWithError("find failed");
        return;
    }
    (void)call.once();  // warm, as find is
    double ours_s = 0, find_s = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = call.once();
        ours_s += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.ok) {
            state.SkipWithError(r.text.c_str());
            break;
        }
        bytes = r.text.size();
        find_s += find_seconds(root);
    }
    corvanta::bench::report_beside(state, "ours", ours_s, "find", find_s);
    state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK_CAPTURE(BM_FileTreeBesideFind, spread, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_FileTreeBesideFind, one_top, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FileTreePage(benchmark::State& state) {
    static corvanta::testing::TempDir root;
    static bool made = false;
    if (!made)
        for (int f = 0; f < 100000; ++f) std::ofstream(root.path / ("file" + std::to_string(f) + ".ts")) << "x";
    made = true;
    const std::string path = corvanta::fw::Json(root.path.string()).dump();
    TreeCall page(root.path), whole(root.path);
    page.args = R"({"projectPath":)" + path + R"(,"depth":1,"from":)" + std::to_string(state.range(0)) + R"(,"count":5000})";
    whole.args = R"({"projectPath":)" + path + R"(,"depth":1})";
    (void)page.once();
    (void)whole.once();
    double page_s = 0, whole_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = page.once();
        auto t1 = Clock::now();
        auto w = whole.once();
        whole_s += std::chrono::duration<double>(Clock::now() - t1).count();
        page_s += std::chrono::duration<double>(t1 - t0).count();
        if (!r.ok || !w.ok) {
            state.SkipWithError((r.ok ? w : r).text.c_str());
            break;
        }
        state.counters["page_bytes"] = double(r.text.size());
        state.counters["whole_bytes"] = double(w.text.size());
    }
    corvanta::bench::report_beside(state, "page", page_s, "whole", whole_s);
}
BENCHMARK(BM_FileTreePage)->Arg(0)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
