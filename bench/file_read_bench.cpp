// Peak memory of a file read through the command, up to its answer's text: read_secure_file of
// the largest file it still reads (4 MiB; of NULs, the worst case for the text, and of plain
// letters), beside read_file of its largest (1 MiB). peak_MB is the process's resident peak above
// where it stood before the call; per_byte divides it by the file's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/file_system.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

void BM_ReadPeak(benchmark::State& state, const char* command, size_t size, char fill) {
    corvanta::testing::TempDir dir;
    const auto path = dir.path / "file";
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    corvanta::testing::TestApp app(corvanta::testing::table_of(corvanta::commands::declare_file_system));
    const std::string args = corvanta::fw::Json{{"filePath", path.string()}}.dump();
    double worst = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the resident peak starts again from here
        const long before = status_kb("VmRSS:");
        auto r = app.call(command, args);
        if (!r.ok) {
            state.SkipWithError(r.text.substr(0, 200).c_str());
            break;
        }
        worst = std::max(worst, double(status_kb("VmHWM:") - before) / 1024.0);
        benchmark::DoNotOptimize(r);
    }
    state.counters["peak_MB"] = worst;
    state.counters["per_byte"] = worst * 1048576.0 / double(size);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReadPeak, read_secure_file_4MiB_nul, "read_secure_file", 4 << 20, '\0')
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPeak, read_secure_file_4MiB_text, "read_secure_file", 4 << 20, 'a')
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPeak, read_file_1MiB_text, "read_file", 1 << 20, 'a')
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
