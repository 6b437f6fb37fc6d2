/*
 * Changes the sample rate of mono float audio by filtering blocks in the frequency domain. The
 * costly work happens once in create(), which picks block sizes matching the rate ratio and stores
 * the spectrum of a low-pass filter. After that, process() queues input in a fifo and hands whole
 * blocks to run_block(), which leaves each block's filter tail in a shared overlap buffer for the
 * next one. Blocks must therefore run in stream order, and flush() empties both buffers before
 * another stream begins.
 */
#include "platform/audio/resampler.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace corvanta::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Stopband attenuation the filter is designed for, in dB.
constexpr double kAttenuation = 100.0;

double bessel_i0(double x) { return std::cyl_bessel_i(0.0, x); }

}  // namespace

struct FftResampler::Impl {
    size_t n_in = 0, n_out = 0;  // FFT sizes: two blocks
    kiss_fftr_cfg fwd = nullptr, inv = nullptr;
    std::vector<kiss_fft_cpx> filter;  // bins shared by both rates, normalised by 1/n_in
    std::vector<float> fifo;           // input waiting for a whole block
    std::vector<float> time_in, time_out, overlap;
    std::vector<kiss_fft_cpx> spec_in, spec_out;

    // Either pointer may still be null here, when create() gives up after a failed FFT allocation.
    ~Impl() {
        kiss_fftr_free(fwd);
        kiss_fftr_free(inv);
    }
};

fw::Result<std::unique_ptr<FftResampler>> FftResampler::create(uint32_t in_rate, uint32_t out_rate, size_t chunk,
                                                               size_t sub_chunks, size_t min_block) {
    if (in_rate == 0 || out_rate == 0)
        return fw::Error("Invalid sample rate: input " + std::to_string(in_rate) + " Hz, output " +
                         std::to_string(out_rate) + " Hz");
    if (chunk == 0 || sub_chunks == 0 || sub_chunks > chunk)
        return fw::Error("Invalid chunk size " + std::to_string(chunk) + " with " + std::to_string(sub_chunks) +
                         " sub-chunks");
    uint64_t g = std::gcd(in_rate, out_rate);
    uint64_t in_unit = in_rate / g, out_unit = out_rate / g;
    // For 8000 to 16000 Hz with chunk 160, 2 sub-chunks and min_block 512, the units are 1 and 2,
    // sub is max(80, 512) = 512, k is 512 and the blocks are 512 -> 1024.
    uint64_t sub = std::max<uint64_t>(chunk / sub_chunks, std::min<uint64_t>(min_block, 1u << 24));
    uint64_t k = (sub + in_unit - 1) / in_unit;
    uint64_t block_in = k * in_unit, block_out = k * out_unit;
    if (block_in > (1u << 24) || block_out > (1u << 24))
        return fw::Error("Unsupported rate pair: " + std::to_string(in_rate) + " Hz to " + std::to_string(out_rate) +
                         " Hz");

    auto impl = std::make_unique<Impl>();
    // Doubling keeps both sizes even, which the real FFT requires, and the block limit above keeps
    // them within int.
    impl->n_in = 2 * block_in;
    impl->n_out = 2 * block_out;
    impl->fwd = kiss_fftr_alloc(static_cast<int>(impl->n_in), 0, nullptr, nullptr);
    impl->inv = kiss_fftr_alloc(static_cast<int>(impl->n_out), 1, nullptr, nullptr);
    if (!impl->fwd || !impl->inv) return fw::Error("Failed to set up the FFT");

    // Kaiser-windowed sinc at the input rate whose stopband begins at the lower Nyquist
    // frequency; at most block_in taps, so one block's linear convolution fits two blocks.
    const size_t taps = block_in;
    const double fs = in_rate;
    const double nyquist = std::min(in_rate, out_rate) / 2.0;
    // Kaiser's formula for attenuations above 50 dB, here about 10.06; a kAttenuation below that
    // needs a different one.
    const double beta = 0.1102 * (kAttenuation - 8.7);
    // Kaiser's width estimate converted to Hz: 513 taps at 48000 Hz give about 601 Hz, so for
    // 16000 Hz output the cutoff lies near 7700. A single tap would divide by zero.
    double transition = taps > 1 ? (kAttenuation - 8.0) / (2.285 * 2.0 * kPi * (taps - 1)) * fs : nyquist;
    double cutoff = std::max(nyquist - transition / 2.0, nyquist * 0.5);
    std::vector<double> h(taps);
    const double mid = (taps - 1) / 2.0, wc = 2.0 * cutoff / fs;
    for (size_t n = 0; n < taps; ++n) {
        double t = n - mid;
        // t reaches 0 only with an odd tap count, where the sinc takes its limit of 1.
        double sinc = t == 0.0 ? 1.0 : std::sin(kPi * wc * t) / (kPi * wc * t);
        double r = taps > 1 ? 2.0 * n / (taps - 1) - 1.0 : 0.0;
        double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
        h[n] = wc * sinc * w;
    }
    double dc = std::accumulate(h.begin(), h.end(), 0.0);
    // Bins below the lower Nyquist bin; the Nyquist bin itself and above stay zero.
    const size_t bins = std::min(impl->n_in, impl->n_out) / 2;
    impl->filter.resize(bins);
    for (size_t b = 0; b < bins; ++b) {
        std::complex<double> acc = 0.0;
        for (size_t n = 0; n < taps; ++n) acc += h[n] * std::polar(1.0, -2.0 * kPi * double(b) * n / impl->n_in);
        // Dividing by dc gives unity gain at 0 Hz; dividing by n_in makes up for KISS FFT scaling
        // neither direction.
        acc /= dc * impl->n_in;
        impl->filter[b] = {static_cast<float>(acc.real()), static_cast<float>(acc.imag())};
    }
    // Between calls saved_ stays below block_in, so the leftover plus one chunk always fits.
    impl->fifo.assign(block_in + chunk, 0.0f);
    impl->time_in.assign(impl->n_in, 0.0f);
    impl->time_out.assign(impl->n_out, 0.0f);
    impl->overlap.assign(block_out, 0.0f);
    impl->spec_in.assign(impl->n_in / 2 + 1, {0, 0});
    impl->spec_out.assign(impl->n_out / 2 + 1, {0, 0});
    return std::unique_ptr<FftResampler>(new FftResampler(chunk, block_in, block_out, std::move(impl)));
}

FftResampler::FftResampler(size_t chunk, size_t block_in, size_t block_out, std::unique_ptr<Impl> impl)
    : chunk_(chunk),
      block_in_(block_in),
      block_out_(block_out),
      max_out_((chunk + block_in - 1) / block_in * block_out),
      impl_(std::move(impl)) {}

FftResampler::~FftResampler() = default;

void FftResampler::run_block(const float* in, float* out) {
    auto& m = *impl_;
    std::copy_n(in, block_in_, m.time_in.begin());
    // The zero half leaves room for the filter tail: block_in samples through block_in taps give 2
    // * block_in - 1, which would otherwise wrap around onto the start.
    std::fill(m.time_in.begin() + block_in_, m.time_in.end(), 0.0f);
    kiss_fftr(m.fwd, m.time_in.data(), m.spec_in.data());
    // When upsampling, the output has bins above those the filter covers, and they must be zero.
    std::fill(m.spec_out.begin(), m.spec_out.end(), kiss_fft_cpx{0, 0});
    for (size_t b = 0; b < m.filter.size(); ++b) {
        const auto x = m.spec_in[b], f = m.filter[b];
        m.spec_out[b] = {x.r * f.r - x.i * f.i, x.r * f.i + x.i * f.r};
    }
    kiss_fftri(m.inv, m.spec_out.data(), m.time_out.data());
    for (size_t i = 0; i < block_out_; ++i) {
        // The first half completes the previous block's tail; the second half waits for the next
        // block.
        out[i] = m.time_out[i] + m.overlap[i];
        m.overlap[i] = m.time_out[block_out_ + i];
    }
}

// The filter has block_in taps, linear phase.
double FftResampler::delay_frames() const {
    // For 513 -> 171 this is 256 * 171 / 513, about 85.3 output frames.
    return (static_cast<double>(block_in_) - 1.0) / 2.0 * static_cast<double>(block_out_) /
           static_cast<double>(block_in_);
}

fw::Result<size_t> FftResampler::flush(std::span<float> out) {
    const size_t produce = flush_frames();
    if (out.size() < produce)
        return fw::Error("Output buffer too short: need " + std::to_string(produce) + " frames, got " +
                         std::to_string(out.size()));
    auto& m = *impl_;
    size_t written = 0;
    if (saved_ > 0) {
        std::fill(m.fifo.begin() + saved_, m.fifo.begin() + block_in_, 0.0f);
        run_block(m.fifo.data(), out.data());
        written = block_out_;
    }
    // Must follow run_block(), which has just replaced the overlap with the padded block's tail.
    std::copy_n(m.overlap.begin(), block_out_, out.begin() + written);
    std::fill(m.overlap.begin(), m.overlap.end(), 0.0f);
    saved_ = 0;
    return written + block_out_;
}

fw::Result<size_t> FftResampler::process(std::span<const float> in, std::span<float> out) {
    if (in.size() != chunk_)
        return fw::Error("Wrong number of input frames: expected " + std::to_string(chunk_) + ", got " +
                         std::to_string(in.size()));
    const size_t produce = output_frames_next();
    if (out.size() < produce)
        return fw::Error("Output buffer too short: need " + std::to_string(produce) + " frames, got " +
                         std::to_string(out.size()));
    auto& m = *impl_;
    std::copy(in.begin(), in.end(), m.fifo.begin() + saved_);
    const size_t total = saved_ + chunk_;
    size_t pos = 0, written = 0;
    // With chunk 1024 and block 513, the first call runs one block and saves 511 frames; the
    // second has 1535, runs two and saves 509.
    while (total - pos >= block_in_) {
        run_block(m.fifo.data() + pos, out.data() + written);
        pos += block_in_;
        written += block_out_;
    }
    saved_ = total - pos;
    // The ranges may overlap, which a front-to-back copy towards the start tolerates.
    if (pos > 0) std::copy_n(m.fifo.begin() + pos, saved_, m.fifo.begin());
    return written;
}

}  // namespace corvanta::audio
