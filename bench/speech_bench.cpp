// Stop -> upload started: what runs between the pipeline closing a segment and the request
// leaving (WAV image and form for the segment). Target: well under 20 ms for 30 s of audio.
#include <benchmark/benchmark.h>

#include <cmath>

#include "commands/vad_native.h"
#include "commands/whisper_client.h"

namespace {

std::vector<float> speech_like(size_t n) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = 0.6f * std::sin(float(i) * 0.07f) * std::sin(float(i) * 0.0009f);
    return s;
}

void BM_SegmentWav(benchmark::State& state) {
    const auto segment = speech_like(static_cast<size_t>(state.range(0)) * 16000);
    for (auto _ : state) {
        auto wav = corvanta::commands::vad_detail::segment_wav(segment);
        benchmark::DoNotOptimize(wav);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(segment.size() * sizeof(float)));
}
BENCHMARK(BM_SegmentWav)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_SegmentHandOver(benchmark::State& state) {
    const auto segment = speech_like(30 * 16000);
    corvanta::commands::VadConfig cfg;
    cfg.prompt = "names";
    for (auto _ : state) {
        std::vector<float> taken = segment;  // the pipeline moves; the copy stands in for the thread start
        corvanta::commands::VadConfig snapshot = cfg;
        auto wav = corvanta::commands::vad_detail::segment_wav(taken);
        auto form = corvanta::speech::build_form(
            {std::move(*wav), "recording.wav", "audio/wav", snapshot.language, snapshot.prompt, snapshot.hotwords});
        benchmark::DoNotOptimize(form);
    }
}
BENCHMARK(BM_SegmentHandOver)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
