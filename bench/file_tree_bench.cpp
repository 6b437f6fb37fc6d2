// The project tree of 10,000 files over three levels (10 x 10 folders of 100 files each),
// through the command: listing, one stat per entry, sorting and the JSON reply. Target: under 50 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "commands/file_system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

void BM_FileTree10k(benchmark::State& state) {
    corvanta::testing::TempDir root;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) {
            auto dir = root.path / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
            std::filesystem::create_directories(dir);
            for (int f = 0; f < 100; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".ts")) << "x";
        }
    corvanta::testing::TestApp app(corvanta::testing::table_of(corvanta::commands::declare_file_system));
    corvanta::fw::Json args = {{"projectPath", root.path.string()}};
    const std::string text = args.dump();
    for (auto _ : state) {
        auto r = app.call("get_file_tree", text);
        if (!r.ok) {
            state.SkipWithError(r.text.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FileTree10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
