#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/resampler.h"

namespace audio = corvanta::audio;

namespace {

std::vector<float> sine(double freq, double rate, size_t n, double amp = 1.0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * i / rate));
    return v;
}

// Runs `in` through the resampler in whole chunks.
std::vector<float> resample_all(audio::FftResampler& r, const std::vector<float>& in) {
    std::vector<float> out, buf(r.output_frames_max());
    for (size_t pos = 0; pos + r.input_frames_next() <= in.size(); pos += r.input_frames_next()) {
        auto n = r.process({in.data() + pos, r.input_frames_next()}, buf);
        EXPECT_TRUE(n.ok());
        out.insert(out.end(), buf.begin(), buf.begin() + *n);
    }
    return out;
}

// Amplitude of the best-fitting sinusoid at `freq` and the RMS of what remains.
std::pair<double, double> fit_sine(const std::vector<float>& x, double freq, double rate) {
    double c = 0, s = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        c += x[i] * std::cos(2 * M_PI * freq * i / rate);
        s += x[i] * std::sin(2 * M_PI * freq * i / rate);
    }
    c *= 2.0 / x.size();
    s *= 2.0 / x.size();
    double err = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double e = x[i] - c * std::cos(2 * M_PI * freq * i / rate) - s * std::sin(2 * M_PI * freq * i / rate);
        err += e * e;
    }
    return {std::hypot(c, s), std::sqrt(err / x.size())};
}

}  // namespace

TEST(Resampler, BlockArithmeticAndPerCallCounts) {
    struct Case {
        uint32_t rate;
        size_t block_in, block_out, max_out;
        std::vector<size_t> first_calls;
    } cases[] = {
        {48000, 513, 171, 342, {171, 342, 342}},
        {44100, 882, 320, 640, {320, 320, 320, 320, 320, 320, 640}},
        {16000, 512, 512, 1024, {1024, 1024}},
        {11025, 882, 1280, 2560, {1280, 1280, 1280, 1280, 1280, 1280, 2560}},
        {8000, 512, 1024, 2048, {2048, 2048}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        auto r = audio::FftResampler::create(c.rate, 16000, 1024, 2);
        ASSERT_TRUE(r.ok()) << r.error();
        auto& rs = **r;
        EXPECT_EQ(rs.block_input(), c.block_in);
        EXPECT_EQ(rs.block_output(), c.block_out);
        EXPECT_EQ(rs.output_frames_max(), c.max_out);
        std::vector<float> in(1024, 0.25f), out(c.max_out);
        size_t total = 0;
        for (size_t call = 0; call < 600; ++call) {
            size_t announced = rs.output_frames_next();
            auto n = rs.process(in, out);
            ASSERT_TRUE(n.ok());
            ASSERT_EQ(*n, announced);
            ASSERT_LE(*n, c.max_out);
            if (call < c.first_calls.size()) {
                EXPECT_EQ(*n, c.first_calls[call]) << "call " << call;
            }
            total += *n;
            // Whatever does not fill a block waits: output always covers every whole block so far.
            ASSERT_EQ(total, (call + 1) * 1024 / c.block_in * c.block_out);
        }
    }
}

TEST(Resampler, RefusesBadRatesAndBadBuffers) {
    auto zero = audio::FftResampler::create(0, 16000);
    ASSERT_FALSE(zero.ok());
    EXPECT_NE(zero.error().find("0 Hz"), std::string::npos);

    auto r = audio::FftResampler::create(48000, 16000);
    ASSERT_TRUE(r.ok());
    std::vector<float> shortin(1000), in(1024), out(342), tiny(100);
    EXPECT_FALSE((*r)->process(shortin, out).ok());
    EXPECT_FALSE((*r)->process(in, tiny).ok());
    EXPECT_EQ((*r)->output_frames_next(), 171u);  // nothing consumed by the refused calls
}

TEST(Resampler, KeepsTheToneAndRemovesWhatWouldAlias) {
    for (uint32_t rate : {48000u, 44100u, 11025u}) {
        SCOPED_TRACE(rate);
        auto r = audio::FftResampler::create(rate, 16000);
        ASSERT_TRUE(r.ok());
        auto out = resample_all(**r, sine(1000, rate, rate * 2));
        std::vector<float> steady(out.begin() + 4000, out.end() - 100);
        auto [amp, residual] = fit_sine(steady, 1000, 16000);
        EXPECT_NEAR(amp, 1.0, 1e-3);
        EXPECT_LT(residual, 1e-3);
    }
    auto r = audio::FftResampler::create(48000, 16000);
    auto out = resample_all(**r, sine(9000, 48000, 96000));
    std::vector<float> steady(out.begin() + 4000, out.end() - 100);
    double rms = 0;
    for (float x : steady) rms += x * x;
    EXPECT_LT(std::sqrt(rms / steady.size()), 1e-3);
}

// The delay is where the output places a click, and flush() writes out everything a stream
// held back: a click in the last input chunk comes out whole, and the next stream starts clean.
TEST(Resampler, DelayAndFlushOfAStream) {
    struct Case {
        uint32_t rate;
        size_t chunk, min_block;
        size_t flushed;  // by hand: a partial block padded, then the tail; or the tail alone
    };
    const Case cases[] = {
        {48000, 960, 0, 160},    // 2880 in: six blocks of 480, none waiting
        {48000, 1000, 0, 334},   // 3000 in: five blocks of 501, 495 waiting
        {44100, 882, 0, 160},    // six blocks of 441
        {22050, 441, 0, 320},    // three blocks of 441 -> 320
        {8000, 160, 0, 160},     // six blocks of 80 -> 160
        {8000, 160, 512, 2048},  // 480 in: no whole block of 512 -> 1024
        {11025, 221, 0, 1280},   // 663 in: one block of 441 -> 640, 222 waiting
        {11025, 221, 512, 2560}, // 663 in: no whole block of 882 -> 1280
    };
    for (auto [rate, chunk, min_block, flushed] : cases) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, chunk " + std::to_string(chunk) + ", block " +
                     std::to_string(min_block));
        auto r = audio::FftResampler::create(rate, 16000, chunk, 2, min_block);
        ASSERT_TRUE(r.ok());
        auto& rs = **r;
        for (int stream = 0; stream < 2; ++stream) {
            std::vector<float> in(3 * chunk, 0.0f);
            const size_t click = 3 * chunk - chunk / 2;
            in[click] = 1.0f;
            auto out = resample_all(rs, in);
            ASSERT_EQ(rs.flush_frames(), flushed);
            std::vector<float> tail(flushed);
            auto n = rs.flush({tail.data(), tail.size() - 1});
            EXPECT_FALSE(n.ok()) << "too short a buffer";
            n = rs.flush(tail);
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(*n, flushed);
            EXPECT_EQ(rs.flush_frames(), rs.block_output()) << "nothing waits after a flush";
            out.insert(out.end(), tail.begin(), tail.end());
            size_t peak = 0;
            double energy = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
                energy += double(out[i]) * out[i];
            }
            const double at = double(click) * 16000 / rate + rs.delay_frames();
            EXPECT_NEAR(double(peak), at, 1.0) << "stream " << stream;
            // A click keeps its energy band-limited to the lower Nyquist frequency (less the filter's
            // transition band): (lower Nyquist / input Nyquist) * out / in.
            const double expected = std::min(1.0, 16000.0 / rate) * 16000.0 / rate;
            EXPECT_NEAR(energy, expected, expected * 0.1) << "stream " << stream;
        }
    }
}
