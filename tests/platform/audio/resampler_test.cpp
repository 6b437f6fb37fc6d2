#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "support/fake_audio.h"
#include "platform/audio/microphone.h"
#include "platform/audio/resampler.h"
#include "platform/audio/ring.h"
#include "platform/audio/wav.h"
#include "support/audio_support.h"
#include "support/env_override.h"

namespace audio = corvanta::audio;
namespace fs = std::filesystem;
using audio_test::le32;
using audio_test::read_all;
using audio_test::TempDir;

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

TEST(Ring, FullRingDropsTheNewestAndKeepsOrderAcrossTheWrap) {
    auto [prod, cons] = audio::make_ring(4);
    const float first[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(prod.push_slice(first, 6), 4u);  // 5 and 6 dropped
    float out[4];
    ASSERT_EQ(cons.pop_slice(out, 3), 3u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    const float second[] = {7, 8, 9, 10};
    EXPECT_EQ(prod.push_slice(second, 4), 3u);  // 10 dropped, the older samples stay
    ASSERT_EQ(cons.occupied_len(), 4u);
    ASSERT_EQ(cons.pop_slice(out, 10), 4u);
    EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{4, 7, 8, 9}));
    EXPECT_FALSE(cons.pop(out[0]));
}

TEST(Ring, TwoThreadsLoseNothingWhileThereIsRoom) {
    auto [prod, cons] = audio::make_ring(257);
    constexpr int kCount = 200000;
    std::thread producer([p = prod]() mutable {
        for (int i = 0; i < kCount;)
            if (p.push(static_cast<float>(i))) ++i;
    });
    int expected = 0;
    float buf[64];
    while (expected < kCount) {
        size_t n = cons.pop_slice(buf, 64);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], static_cast<float>(expected++));
    }
    producer.join();
}

TEST(Pcm16, ConversionTable) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},  {-1.0f, -32767},     {2.0f, 32767},        {-2.0f, -32768},
                 {0.5f, 16383},  {-0.5f, -16383},     {0.0f, 0},            {NAN, 0},
                 {INFINITY, 32767}, {-INFINITY, -32768}, {1.0f / 32767, 1}, {-0.99999f / 32767, 0}};
    for (auto c : cases) EXPECT_EQ(audio::to_pcm16(c.in), c.out) << c.in;
}

TEST(Wav, SizesMatchTheSamplesWritten) {
    TempDir dir;
    for (size_t s : {0u, 1u, 4096u, 4097u, 20000u}) {
        auto p = dir.path / ("f" + std::to_string(s) + ".wav");
        {
            auto w = audio::WavWriter::create(p);
            ASSERT_TRUE(w.ok()) << w.error();
            for (size_t i = 0; i < s; ++i) ASSERT_TRUE((*w)->write_sample(static_cast<int16_t>(i)));
            if (s % 2) {
                ASSERT_TRUE((*w)->finalize().ok());  // the others finalise on destruction
            }
        }
        auto b = read_all(p);
        ASSERT_EQ(b.size(), 44 + 2 * s);
        EXPECT_EQ(le32(b, 4), 36 + 2 * s);
        EXPECT_EQ(le32(b, 40), 2 * s);
        if (s > 3) {
            EXPECT_EQ(b[44 + 6] | b[44 + 7] << 8, 3);
        }
    }
}

// What a killed program leaves: while the writer is open, the file on disk is a valid WAV of the
// samples flushed so far (at most one buffer behind); the finished file is the whole image.
TEST(Wav, AnUnfinishedFileIsAValidWavOfWhatReachedTheDisk) {
    TempDir dir;
    for (size_t s : {100u, 4096u, 4097u, 20000u}) {
        SCOPED_TRACE(s);
        std::vector<int16_t> samples(s);
        for (size_t i = 0; i < s; ++i) samples[i] = static_cast<int16_t>(i * 7 - 30000);
        auto p = dir.path / ("f" + std::to_string(s) + ".wav");
        auto w = audio::WavWriter::create(p);
        ASSERT_TRUE(w.ok()) << w.error();
        for (int16_t x : samples) ASSERT_TRUE((*w)->write_sample(x));
        auto b = read_all(p);
        ASSERT_GE(b.size(), 44u);
        const size_t data = b.size() - 44;
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(le32(b, 40), data);
        EXPECT_GE(data + 8192, 2 * s);
        auto whole = audio::wav_bytes(samples.data(), s);
        ASSERT_TRUE(whole.ok());
        EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), whole->begin() + 44));
        ASSERT_TRUE((*w)->finalize().ok());
        EXPECT_EQ(read_all(p), *whole);
    }
}

TEST(Wav, HeaderIsCanonical) {
    auto h = audio::wav_header(10);
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 46, 0,   0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                  ' ', 16,  0,   0,   0,  1,   0,    1, 0,   0x80, 0x3e, 0, 0,  0,   0x7d,
                                  0,   0,   2,   0,   16, 0,   'd',  'a', 't', 'a', 10,  0,   0,   0};
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), std::vector<uint8_t>(expected, expected + 44));
    const int16_t samples[] = {-1, 2};
    auto img = audio::wav_bytes(samples, 2);
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img->size(), 48u);
    EXPECT_EQ(le32(*img, 40), 4u);
    EXPECT_EQ((*img)[44], 0xff);
    EXPECT_EQ((*img)[46], 2);
}

TEST(Wav, CreationIsExclusiveOwnerOnlyAndNeverFollowsALink) {
    TempDir dir;
    auto p = dir.path / "a.wav";
    {
        std::ofstream(p) << "earlier recording";
    }
    std::error_code ec;
    auto w = audio::WavWriter::create(p, &ec);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(read_all(p).size(), 17u);

    auto target = dir.path / "victim";
    auto link = dir.path / "link.wav";
    fs::create_symlink(target, link);
    EXPECT_FALSE(audio::WavWriter::create(link, &ec).ok());
    EXPECT_FALSE(fs::exists(target));

    auto fresh = dir.path / "b.wav";
    ASSERT_TRUE(audio::WavWriter::create(fresh).ok());
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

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

TEST(FakeDevice, StreamsDeliverOnlyWhilePlayingAndNeverAfterTheDrop) {
    auto dev = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(48000, 2));
    std::vector<float> got;
    std::vector<std::string> errors;
    auto s = dev->build_input_stream(
        {2, 48000}, [&](const float* x, size_t n) { got.insert(got.end(), x, x + n); },
        [&](const std::string& e) { errors.push_back(e); });
    ASSERT_TRUE(s.ok());
    auto ctl = dev->last_stream();
    EXPECT_TRUE(ctl->loopback());
    EXPECT_FALSE(ctl->feed({1, 2}));
    ASSERT_TRUE((*s)->play().ok());
    EXPECT_TRUE(ctl->feed({1, 2}));
    s->reset();
    EXPECT_FALSE(ctl->feed({3, 4}));
    EXPECT_EQ(got, (std::vector<float>{1, 2}));
    EXPECT_EQ(dev->live_streams(), 0u);

    auto o = dev->build_output_stream({2, 48000}, [](float* x, size_t n) { std::fill(x, x + n, 0.5f); }, nullptr);
    ASSERT_TRUE(o.ok());
    ASSERT_TRUE((*o)->play().ok());
    auto buf = dev->last_stream()->pull(4);
    ASSERT_TRUE(buf);
    EXPECT_EQ(*buf, (std::vector<float>(4, 0.5f)));
    EXPECT_TRUE(dev->last_stream()->fail("gone"));
    EXPECT_FALSE(dev->last_stream()->pull(4));
}

TEST(FakeDevice, KindsAndInjectedFailures) {
    audio::FakeDeviceSpec spec = audio::FakeDeviceSpec::input(44100, 1);
    spec.name.reset();
    spec.play_error = "busy";
    auto mic = std::make_shared<audio::FakeDevice>(spec);
    EXPECT_FALSE(mic->name().ok());
    EXPECT_FALSE(mic->default_output_config().ok());
    EXPECT_TRUE(mic->supported_output_configs()->empty());
    EXPECT_FALSE(mic->build_output_stream({1, 44100}, nullptr, nullptr).ok());
    auto s = mic->build_input_stream({1, 44100}, [](const float*, size_t) {}, nullptr);
    ASSERT_TRUE(s.ok());
    auto played = (*s)->play();
    ASSERT_FALSE(played.ok());
    EXPECT_EQ(played.error(), "busy");
}

// The sentences name what the desktop has: its sound server and its settings program, as found
// on PATH.
TEST(SoundFailure, NamesWhatTheDesktopHas) {
    using F = audio::SoundFailure;
    struct Case {
        std::vector<std::string> installed;
        F failure;
        std::string said;
    };
    const Case cases[] = {
        {{}, F::NoServer, "No sound server is installed: install PulseAudio (the pulseaudio package), then try again."},
        {{"pulseaudio"}, F::NoServer, "No sound server is running: start it (in a terminal: pulseaudio --start), then try again."},
        {{"pulseaudio", "pipewire-pulse"}, F::NoServer,
         "No sound server is running: start it (in a terminal: systemctl --user start pipewire-pulse), then try again."},
        {{"pulseaudio"}, F::NoAnswer,
         "The sound server does not answer: restart it (in a terminal: pulseaudio -k; pulseaudio --start), then try again."},
        {{}, F::NoMicrophone, "No microphone is found: connect one, then try again."},
        {{"pavucontrol"}, F::NoMicrophone,
         "No microphone is found: connect one and choose it in Volume Control > Input Devices, then try again."},
        {{"pavucontrol", "gnome-control-center"}, F::NoMicrophone,
         "No microphone is found: connect one and choose it in Settings > Sound > Input, then try again."},
        {{}, F::Refused,
         "The sound server refuses Corvanta AI the microphone: start Corvanta AI as the user logged in to the desktop, "
         "then try again."},
        {{}, F::NoOutput, "No sound output (speakers or headphones) is found: connect one, then try again."},
    };
    for (const auto& c : cases) {
        TempDir bin;
        for (const auto& name : c.installed) {
            std::ofstream(bin.path / name) << "#!/bin/sh\n";
            ::chmod((bin.path / name).c_str(), 0755);
        }
        // A folder of a server's name is no server.
        if (!fs::exists(bin.path / "pipewire-pulse")) fs::create_directory(bin.path / "pipewire-pulse");
        corvanta::testing::EnvOverride path("PATH", bin.path.c_str());
        EXPECT_EQ(audio::sound_failure(c.failure), c.said);
    }
    corvanta::testing::EnvOverride path("PATH", "");
    EXPECT_EQ(audio::installed_sound_settings(), nullptr);
}
