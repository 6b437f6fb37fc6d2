// 48000 -> 16000 Hz resampling: speed in times real time on one core, beside libsoxr on the same
// input, and quality as numbers (SNR of a 1 kHz tone, attenuation of a 9 kHz tone that would alias).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <vector>

#include "platform/audio/resampler.h"

namespace {

constexpr double kIn = 48000, kOut = 16000;
constexpr size_t kChunk = 1024;

// The tone is sampled at the input rate kIn, so its output must be analysed at kOut, as snr_db
// does.
std::vector<float> sine(double freq, size_t n, double amp = 0.5) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * i / kIn));
    return v;
}

std::vector<float> ours(const std::vector<float>& in) {
    auto r = corvanta::audio::FftResampler::create(48000, 16000, kChunk, 2);
    std::vector<float> out, buf((*r)->output_frames_max());
    // Only whole chunks are fed and the rest is dropped: 96000 samples make 93 chunks (95232
    // samples), leaving the last 768 out.
    for (size_t pos = 0; pos + kChunk <= in.size(); pos += kChunk) {
        auto n = (*r)->process({in.data() + pos, kChunk}, buf);
        out.insert(out.end(), buf.begin(), buf.begin() + *n);
    }
    return out;
}

std::vector<float> soxr_ref(const std::vector<float>& in) {
    // A third of the input length matches the 3:1 rate ratio, and 1024 more leaves slack: 96000
    // samples get room for 33024. The resize below trims this to the count soxr reports.
    std::vector<float> out(in.size() / 3 + 1024);
    size_t done = 0;
    auto q = soxr_quality_spec(SOXR_HQ, 0);
    auto rt = soxr_runtime_spec(1);
    soxr_oneshot(kIn, kOut, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr, &q, &rt);
    out.resize(done);
    return out;
}

// Steady part of the output, past the filter's start-up and before its tail.
std::vector<float> steady(const std::vector<float>& x) { return {x.begin() + 4000, x.end() - 4000}; }

// Least-squares fit of a sinusoid at `freq`; the SNR is the fit's power over the residual's.
double snr_db(const std::vector<float>& x, double freq) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double c = std::cos(2 * M_PI * freq * i / kOut), s = std::sin(2 * M_PI * freq * i / kOut);
        cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
    }
    // Solves the two normal equations for the cosine and sine weights by Cramer's rule. With both
    // weights free, the filter's delay and gain are absorbed by the fit, and only noise and
    // distortion remain in the residual.
    double det = cc * ss - cs * cs;
    double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double err = 0, sig = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double fit = a * std::cos(2 * M_PI * freq * i / kOut) + b * std::sin(2 * M_PI * freq * i / kOut);
        err += (x[i] - fit) * (x[i] - fit);
        sig += fit * fit;
    }
    return 10 * std::log10(sig / err);
}

// Compares the RMS of everything left in the output with that of the input sine (amplitude / sqrt
// 2), at whatever frequency it lands: 9 kHz lies above the 8 kHz Nyquist limit and would fold to 7
// kHz.
double attenuation_db(const std::vector<float>& x, double in_amp) {
    double e = 0;
    for (float v : x) e += double(v) * v;
    double rms = std::sqrt(e / x.size()), in_rms = in_amp / std::sqrt(2.0);
    // The floor keeps a silent output from dividing by zero.
    return 20 * std::log10(in_rms / std::max(rms, 1e-30));
}

void report_quality(benchmark::State& state, std::vector<float> (*run)(const std::vector<float>&)) {
    // 96000 input samples give roughly 32000 at the output, enough for steady() to cut 4000 from
    // each end.
    state.counters["snr_1k_db"] = snr_db(steady(run(sine(1000, 96000))), 1000);
    state.counters["stop_9k_db"] = attenuation_db(steady(run(sine(9000, 96000))), 0.5);
}

void BM_Fft_48k_to_16k(benchmark::State& state) {
    // A whole number of chunks, so the loop below never reads past the end. The 49152 samples also
    // hold exactly 1024 periods, so the tone continues without a jump when the next iteration
    // starts over.
    auto in = sine(1000, 48 * kChunk);
    auto r = corvanta::audio::FftResampler::create(48000, 16000, kChunk, 2);
    std::vector<float> out((*r)->output_frames_max());
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += kChunk) {
            auto n = (*r)->process({in.data() + pos, kChunk}, out);
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    // Each iteration handles 1.024 s of audio; at 10 ms an iteration the counter would read 102.4.
    state.counters["x_realtime"] = benchmark::Counter(in.size() / kIn, benchmark::Counter::kIsIterationInvariantRate);
    report_quality(state, ours);
}
BENCHMARK(BM_Fft_48k_to_16k);

void BM_Soxr_48k_to_16k(benchmark::State& state) {
    auto in = sine(1000, 48 * kChunk);
    auto q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = nullptr;
    auto rt = soxr_runtime_spec(1);  // one core, like ours
    soxr_t s = soxr_create(kIn, kOut, 1, &err, nullptr, &q, &rt);
    std::vector<float> out(kChunk);
    for (auto _ : state) {
        for (size_t pos = 0; pos < in.size(); pos += kChunk) {
            size_t done = 0;
            soxr_process(s, in.data() + pos, kChunk, nullptr, out.data(), out.size(), &done);
            benchmark::DoNotOptimize(done);
        }
        benchmark::ClobberMemory();
    }
    soxr_delete(s);
    state.counters["x_realtime"] = benchmark::Counter(in.size() / kIn, benchmark::Counter::kIsIterationInvariantRate);
    // Quality comes from the one-shot call with the same recipe, outside the timed loop.
    report_quality(state, soxr_ref);
}
BENCHMARK(BM_Soxr_48k_to_16k);

}  // namespace

BENCHMARK_MAIN();
