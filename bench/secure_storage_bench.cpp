// A prompt stored and read back through the commands: machine id read for each seal and open,
// the synced replacement of the file, the read-back. Target: under 20 ms for set then get.
#include <benchmark/benchmark.h>

#include "commands/secure_storage.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

void BM_PromptSetThenGet(benchmark::State& state) {
    corvanta::testing::TempDir root;
    corvanta::fw::CommandTable table;
    corvanta::commands::declare_secure_storage(table);
    corvanta::testing::TestAppOptions o;
    o.env = corvanta::testing::env_of({{"HOME", root.path.string()}, {"XDG_DATA_HOME", root.path.string()}});
    corvanta::testing::TestApp app(table, o);
    std::string prompt;
    for (int i = 0; i < 125; ++i) prompt += "a\xC3\xA9";  // 250 characters
    const std::string args = "{\"prompt\":\"" + prompt + "\"}";
    for (auto _ : state) {
        auto set = app.call("transcription_prompt_set", args);
        auto get = app.call("transcription_prompt_get");
        if (!set.ok || !get.ok) {
            state.SkipWithError((set.text + " / " + get.text).c_str());
            break;
        }
        benchmark::DoNotOptimize(get);
    }
}
BENCHMARK(BM_PromptSetThenGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
