// Stop -> upload started: what runs between the pipeline closing a segment and the request
// leaving (WAV image and form for the segment). Target: well under 20 ms for 30 s of audio.
// Push-to-talk conversion: 60 s of 48 kHz stereo to 16 kHz mono, CPU time beside libsoxr and
// the sox program doing the same conversion, in the same run.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include "../bench/beside.h"
#include "commands/vad_native.h"
#include "commands/whisper_client.h"
#include "support/temp_dir.h"

extern char** environ;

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

constexpr uint32_t kMicRate = 48000;
constexpr size_t kMicFrame = 960;  // one 20 ms frame, as the pipeline takes it

std::vector<float> mic_stereo(size_t seconds) {
    std::vector<float> x(seconds * kMicRate * 2);
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double t = double(i) / kMicRate;
        x[2 * i] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 12000 * t));
        x[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t));
    }
    return x;
}

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double children_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The capture callback's mixdown, then the pipeline's conversion frame by frame.
size_t ours(const std::vector<float>& stereo) {
    auto c = corvanta::commands::vad_detail::SegmentConverter::create(kMicRate, kMicFrame);
    std::vector<float> mono(kMicFrame), segment;
    segment.reserve(stereo.size() / 6 + 1024);
    for (size_t at = 0; at + 2 * kMicFrame <= stereo.size(); at += 2 * kMicFrame) {
        for (size_t f = 0; f < kMicFrame; ++f) mono[f] = (stereo[at + 2 * f] + stereo[at + 2 * f + 1]) / 2.0f;
        c->push(mono.data(), kMicFrame, segment);
    }
    c->finish(nullptr, 0, segment);
    return segment.size();
}

// The same mixdown, then libsoxr (its default high quality, one thread) in the same frames.
size_t with_soxr(const std::vector<float>& stereo) {
    soxr_error_t err = nullptr;
    auto q = soxr_quality_spec(SOXR_HQ, 0);
    auto rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(kMicRate, 16000, 1, &err, nullptr, &q, &rt);
    std::vector<float> mono(kMicFrame), out(kMicFrame), segment;
    segment.reserve(stereo.size() / 6 + 1024);
    for (size_t at = 0; at + 2 * kMicFrame <= stereo.size(); at += 2 * kMicFrame) {
        for (size_t f = 0; f < kMicFrame; ++f) mono[f] = (stereo[at + 2 * f] + stereo[at + 2 * f + 1]) / 2.0f;
        size_t done = 0;
        soxr_process(s, mono.data(), kMicFrame, nullptr, out.data(), out.size(), &done);
        segment.insert(segment.end(), out.begin(), out.begin() + done);
    }
    size_t done = 0;
    do {
        soxr_process(s, nullptr, 0, nullptr, out.data(), out.size(), &done);
        segment.insert(segment.end(), out.begin(), out.begin() + done);
    } while (done > 0);
    soxr_delete(s);
    return segment.size();
}

bool run_sox(const std::string& in) {
    std::vector<std::string> args = {"sox", "-q", "-D", "-t", "f32", "-r", "48000", "-c", "2", in,
                                     "-t", "f32", "-r", "16000", "-c", "1", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PushToTalkConversion60sBesideSoxr(benchmark::State& state) {
    const auto stereo = mic_stereo(60);
    double ours_s = 0, soxr_s = 0;
    size_t a = 0, b = 0;
    for (auto _ : state) {
        double t = thread_cpu_s();
        a = ours(stereo);
        ours_s += thread_cpu_s() - t;
        t = thread_cpu_s();
        b = with_soxr(stereo);
        soxr_s += thread_cpu_s() - t;
    }
    corvanta::bench::report_beside(state, "ours_cpu", ours_s, "soxr_cpu", soxr_s);
    state.counters["ours_samples"] = double(a);
    state.counters["soxr_samples"] = double(b);
}
BENCHMARK(BM_PushToTalkConversion60sBesideSoxr)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sox program reads 48 kHz stereo floats from a file and writes 16 kHz mono floats; its
// CPU time includes the file reading, as ours includes the mixdown.
void BM_PushToTalkConversion60sBesideSox(benchmark::State& state) {
    static corvanta::testing::TempDir dir;
    const auto stereo = mic_stereo(60);
    const std::string in = (dir.path / "mic.f32").string();
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
    }
    double ours_s = 0, sox_s = 0;
    for (auto _ : state) {
        double t = thread_cpu_s();
        benchmark::DoNotOptimize(ours(stereo));
        ours_s += thread_cpu_s() - t;
        t = children_cpu_s();
        if (!run_sox(in)) {
            state.SkipWithError("sox failed");
            return;
        }
        sox_s += children_cpu_s() - t;
    }
    corvanta::bench::report_beside(state, "ours_cpu", ours_s, "sox_cpu", sox_s);
}
BENCHMARK(BM_PushToTalkConversion60sBesideSox)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
