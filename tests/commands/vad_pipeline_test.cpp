#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "commands/shared_state.h"
#include "commands/vad_native.h"
#include "framework/log.h"
#include "platform/audio/microphone.h"
#include "support/env_override.h"
#include "support/fake_audio.h"
#include "support/http_mock.h"
#include "support/pulse_server.h"
#include "support/speech_wav.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::VadConfig;
using commands::VadState;
using testing::le16s;
using testing::le32;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
namespace vd = commands::vad_detail;


TEST(VadFrames, InputSamplesPerFrame) {
    const std::pair<uint32_t, size_t> cases[] = {{8000, 160},  {11025, 221}, {16000, 320}, {22050, 441},
                                                 {24000, 480}, {32000, 640}, {44100, 882}, {48000, 960},
                                                 {96000, 1920}, {1, 1}};
    for (auto [rate, n] : cases) EXPECT_EQ(vd::frame_input_samples(rate), n) << rate;
}

TEST(VadWav, SampleConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16383}, {-0.5f, -16384},  {2.0f, 32767},
        {-3.0f, -32768}, {inf, 32767},   {-inf, -32768}, {std::nanf(""), 0}, {-0.0f, 0},
        {-0.000001f, 0}, {0.0f, 0},
    };
    for (auto [x, v] : cases) EXPECT_EQ(vd::segment_pcm16(x), v) << x;
}

TEST(VadWav, Layout) {
    std::vector<float> s(320, 0.5f);
    s[0] = -1.0f;
    auto wav = vd::segment_wav(s);
    ASSERT_TRUE(wav.ok());
    ASSERT_EQ(wav->size(), 684u);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(le32(*wav, 4), 676u);
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(*wav, 16), 16u);
    EXPECT_EQ(le32(*wav, 20), 1u | (1u << 16));  // PCM, mono
    EXPECT_EQ(le32(*wav, 24), 16000u);
    EXPECT_EQ(le32(*wav, 28), 32000u);
    EXPECT_EQ(le32(*wav, 32), 2u | (16u << 16));
    EXPECT_EQ(wav->substr(36, 4), "data");
    EXPECT_EQ(le32(*wav, 40), 640u);
    EXPECT_EQ(le16s(*wav, 44), -32768);
    EXPECT_EQ(le16s(*wav, 46), 16383);
}

// A voice pipeline over a fake microphone, its uploads going to a loopback mock.
class Pipeline : public ::testing::Test {
protected:
    // `real`: a device layer to use instead of the fake one.
    void build(uint32_t rate, uint16_t channels, std::string reply = R"({"text":"hello","processed_text":"Hello!"})",
               std::shared_ptr<audio::Host> real = nullptr) {
        reply_ = reply;
        mock_ = std::make_unique<MockServer>([this](const RawRequest&) { return RawReply{reply_bytes(200, reply_)}; });
        host_ = std::make_shared<audio::FakeHost>();
        mic_ = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(rate, channels));
        host_->set_default_input(mic_);
        VadConfig cfg;
        cfg.api_url = mock_->base() + "/api/v1/voice/transcribe";
        state_ = commands::make_vad_state(cfg, real ? real : host_);
        shortcuts_ = std::make_shared<commands::ShortcutState>();
        fw::CommandTable t;
        commands::declare_vad_native(t);
        testing::TestAppOptions o;
        o.env = testing::process_env_with({{"XDG_DATA_HOME", data_.path.string()}});
        o.setup = [this](fw::App& a) {
            a.manage(shortcuts_);
            a.manage(state_);
        };
        app_ = std::make_unique<testing::TestApp>(std::move(t), std::move(o));
    }
    void TearDown() override {
        // Workers hold the app: let each report before it goes.
        auto count = [&](const char* name) {
            int n = 0;
            for (auto& e : app_->events()) n += e.first == name;
            return n;
        };
        for (int i = 0; app_ && i < 1000; ++i) {
            if (count("vad:transcription-result") + count("vad:transcription-error") >= count("vad:transcribing")) break;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (auto& e : app_->events()) v.push_back(e.first);
        return v;
    }
    std::string payload(const std::string& name) {
        for (auto& e : app_->events())
            if (e.first == name) return e.second;
        return {};
    }
    fw::Json status() { return fw::Json::parse(app_->call("vad_native_status").text); }
    // Feeds frames of a constant per frame, 0.05 * (f + 1), and waits until all are taken.
    void feed_frames(int frames) {
        auto s = mic_->last_stream();
        const auto cfg = s->config();
        const size_t n = vd::frame_input_samples(cfg.sample_rate);
        for (int f = 0; f < frames; ++f)
            ASSERT_TRUE(s->feed(std::vector<float>(n * cfg.channels, 0.05f * float(f + 1))));
        const std::vector<float> last(n, 0.05f * float(frames));
        wait_level(vd::rms(last.data(), n));
    }
    // The device-rate level of the frame taken last.
    void wait_level(float level) {
        for (int i = 0; i < 2000 && std::fabs(status()["audio_level"].get<float>() - level) > 1e-6f; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_NEAR(status()["audio_level"].get<float>(), level, 1e-6f);
    }
    // Plays `mono` on every channel of the microphone, then one silent frame whose level tells
    // that everything before it was taken.
    void play(const std::vector<float>& mono) {
        auto s = mic_->last_stream();
        const auto cfg = s->config();
        std::vector<float> x;
        for (float v : mono) x.insert(x.end(), cfg.channels, v);
        x.resize(x.size() + vd::frame_input_samples(cfg.sample_rate) * cfg.channels, 0.0f);
        ASSERT_TRUE(s->feed(x));
        ASSERT_TRUE(app_->wait_event("vad:speech-start"));
        wait_level(0.0f);
    }
    // The segment as the service got it.
    std::vector<float> uploaded() {
        EXPECT_TRUE(app_->wait_event("vad:transcription-result"));
        const std::string wav = testing::parse_form(mock_->requests().at(0))[0].data;
        std::vector<float> x;
        for (size_t at = 44; at + 1 < wav.size(); at += 2) x.push_back(le16s(wav, at) / 32768.0f);
        return x;
    }

    testing::TempDir data_;
    std::string reply_;
    std::unique_ptr<MockServer> mock_;
    std::shared_ptr<audio::FakeHost> host_;
    std::shared_ptr<audio::FakeDevice> mic_;
    std::shared_ptr<VadState> state_;
    std::shared_ptr<commands::ShortcutState> shortcuts_;
    std::unique_ptr<testing::TestApp> app_;
};

TEST_F(Pipeline, OneSegmentFromStartToResult) {
    build(48000, 2);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"k","language":"de","outputMode":"polished"})").text, "true");
    EXPECT_EQ(status()["is_running"], true);
    feed_frames(10);
    EXPECT_EQ(status()["is_speech"], true);
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    // The stop returns after the segment has been closed and handed over.
    auto end = fw::Json::parse(payload("vad:speech-end"));
    EXPECT_EQ(end["audio_samples"], 3200);
    EXPECT_EQ(end["event_type"], "speech_end_manual_stop");
    // The last frame only (the segment's level is about 0.31); the step down to silence after
    // the last sample takes a little of it.
    EXPECT_NEAR(end["audio_level"].get<double>(), 0.5, 0.03);
    EXPECT_EQ(app_->call("vad_native_status").text,
              R"({"is_running":false,"is_speech":false,"current_probability":0.0,"speech_segments_count":1,"audio_level":0.0})");

    ASSERT_TRUE(app_->wait_event("vad:transcription-result"));
    EXPECT_EQ(names(), (std::vector<std::string>{"vad:ready", "vad:speech-start", "vad:speech-end", "vad:transcribing",
                                                 "vad:transcription-result"}));
    EXPECT_EQ(payload("vad:ready"), R"({"model":"energy_vad"})");
    auto start = payload("vad:speech-start");
    EXPECT_EQ(start.rfind(R"({"event_type":"speech_start","timestamp":)", 0), 0u) << start;
    EXPECT_NE(start.find(R"(,"duration_ms":null,"audio_level":)"), std::string::npos) << start;
    EXPECT_NEAR(fw::Json::parse(start)["audio_level"].get<double>(), 0.05, 1e-6);
    auto result = fw::Json::parse(payload("vad:transcription-result"));
    EXPECT_EQ(result["duration_ms"], end["duration_ms"]);
    EXPECT_EQ(payload("vad:transcription-result"),
              R"({"duration_ms":)" + end["duration_ms"].dump() +
                  R"(,"output":"Hello!","processed_text":"Hello!","text":"hello"})");

    auto req = mock_->requests().at(0);
    EXPECT_EQ(req.headers.at("authorization"), "Bearer k");
    auto parts = testing::parse_form(req);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3].data, "de");
    const std::string& wav = parts[0].data;
    ASSERT_EQ(wav.size(), 44u + 6400u);
    // Each 20 ms keeps its level, in its place: the middle of frame f holds 0.05 * (f + 1).
    for (size_t f = 0; f < 10; ++f) {
        double sum = 0;
        for (size_t i = 320 * f + 100; i < 320 * f + 220; ++i) sum += le16s(wav, 44 + 2 * i) / 32768.0;
        EXPECT_NEAR(sum / 120, 0.05 * double(f + 1), 0.002) << "frame " << f;
    }
}

TEST_F(Pipeline, StopBeforeAnyFrameMakesNoSegment) {
    build(44100, 2);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    mic_->last_stream()->feed(std::vector<float>(500, 0.1f));  // less than one frame
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    fw::log::remove_observer(obs);
    EXPECT_EQ(names(), std::vector<std::string>{"vad:ready"});
    EXPECT_EQ(status()["speech_segments_count"], 0);
    EXPECT_TRUE(mic_->last_stream()->dropped());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VadNative] Input: rate=44100Hz, ch=2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VadNative] Thread stopped"), lines.end());
    EXPECT_EQ(lines.back(), "[VadNative] Stopped");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(mock_->connections(), 0);
}

// The segment holds the samples that went in, counted at 16 kHz, in whole frames of 320.
TEST_F(Pipeline, SegmentLengthFollowsTheSamplesTaken) {
    const std::pair<uint32_t, size_t> cases[] = {
        {16000, 960}, {8000, 960}, {22050, 960}, {44100, 960}, {96000, 960},
        {11025, 1280},  // 3 x 221 samples are 962 at 16 kHz
    };
    for (auto [rate, samples] : cases) {
        build(rate, 1);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        feed_frames(3);
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        EXPECT_EQ(fw::Json::parse(payload("vad:speech-end"))["audio_samples"], samples) << rate;
        ASSERT_TRUE(app_->wait_event("vad:transcription-result")) << rate;
        EXPECT_EQ(testing::parse_form(mock_->requests().at(0))[0].data.size(), 44u + 2 * samples) << rate;
    }
}

// Amplitudes of tones at multiples of 100 Hz, and the RMS of what is left, over whole 100 Hz
// periods of a 16 kHz signal (where such tones are orthogonal).
std::pair<std::vector<double>, double> tone_fit(const std::vector<float>& x, const std::vector<double>& freqs) {
    std::vector<double> rest(x.begin(), x.end()), amps;
    const double n = double(x.size());
    for (double f : freqs) {
        double c = 0, s = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            c += x[i] * std::cos(2 * M_PI * f * double(i) / 16000);
            s += x[i] * std::sin(2 * M_PI * f * double(i) / 16000);
        }
        c *= 2 / n, s *= 2 / n;
        for (size_t i = 0; i < x.size(); ++i)
            rest[i] -= c * std::cos(2 * M_PI * f * double(i) / 16000) + s * std::sin(2 * M_PI * f * double(i) / 16000);
        amps.push_back(std::hypot(c, s));
    }
    double e = 0;
    for (double v : rest) e += v * v;
    return {amps, std::sqrt(e / n)};
}

std::vector<float> tones(const std::vector<double>& freqs, double amp, uint32_t rate, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        for (double f : freqs) v += amp * std::sin(2 * M_PI * f * double(i) / rate + f / 1000);
        x[i] = float(v);
    }
    return x;
}

double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// Sound at each device rate as the service gets it: pass-band tones keep their levels and
// nothing else is added (frame-boundary jitter would be), tones above 8 kHz are gone.
TEST_F(Pipeline, DeviceRatesReachTheServiceAsClean16kHzAudio) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        std::vector<double> pass;
        std::vector<double> stop;
    };
    const Case cases[] = {
        {8000, 1, {300, 1000, 3000, 3800}, {}},  // flat to 3.8 kHz, as the recorder
        {16000, 1, {300, 1000, 3000, 6000}, {}},
        {22050, 1, {300, 1000, 3000, 6000}, {10000}},
        {32000, 1, {300, 1000, 3000, 6000}, {9000, 12000}},
        {44100, 2, {300, 1000, 3000, 6000}, {12000, 20000}},
        {48000, 2, {300, 1000, 3000, 6000}, {8600, 12000, 20000}},
        {96000, 1, {300, 1000, 3000, 6000}, {12000, 40000}},
    };
    constexpr size_t kFrames = 50;  // one second
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const size_t n = vd::frame_input_samples(c.rate);
        // Pass band: four tones at 0.2 together.
        build(c.rate, c.channels);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        const auto in = tones(c.pass, 0.2, c.rate, kFrames * n);
        play(in);
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        auto out = uploaded();
        EXPECT_EQ(out.size(), (kFrames + 1) * 320);  // the silent frame too
        EXPECT_EQ(fw::Json::parse(payload("vad:speech-end"))["audio_samples"], (kFrames + 1) * 320);
        EXPECT_EQ(names(), (std::vector<std::string>{"vad:ready", "vad:speech-start", "vad:speech-end",
                                                     "vad:transcribing", "vad:transcription-result"}));
        if (c.rate == 16000) {
            // No conversion at all.
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(out[i], vd::segment_pcm16(in[i]) / 32768.0f) << i;
        }
        // Past the first 20 ms and before the last 40, whole 100 Hz periods.
        const std::vector<float> steady(out.begin() + 320, out.begin() + 320 + 160 * 90);
        auto [amps, rest] = tone_fit(steady, c.pass);
        for (size_t t = 0; t < c.pass.size(); ++t)
            EXPECT_NEAR(db(amps[t] / 0.2), 0.0, 0.5) << c.pass[t] << " Hz";
        EXPECT_LT(db(rest / (0.2 / std::sqrt(2.0))), -60.0) << "residue after the tones";

        for (double f : c.stop) {
            build(c.rate, c.channels);
            ASSERT_EQ(app_->call("vad_native_start").text, "true");
            play(tones({f}, 0.5, c.rate, kFrames * n));
            ASSERT_EQ(app_->call("vad_native_stop").text, "true");
            auto high = uploaded();
            // The tone's abrupt start and end have sound in the pass band: leave out their frames.
            double e = 0;
            for (size_t i = 320; i < 320 * (kFrames - 1); ++i) e += double(high[i]) * high[i];
            EXPECT_LT(db(std::sqrt(e / (320 * (kFrames - 2))) / (0.5 / std::sqrt(2.0))), -60.0) << f << " Hz";
        }
    }
}

// The resampler's delay is neither added at the start nor lost at the end: a tone burst in the
// last frame taken reaches the segment whole, in the segment's last frame.
TEST_F(Pipeline, LastFrameIsFlushedWhole) {
    for (uint32_t rate : {48000u, 22050u, 8000u}) {
        SCOPED_TRACE(rate);
        build(rate, 1);
        const size_t n = vd::frame_input_samples(rate);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        ASSERT_TRUE(mic_->last_stream()->feed(std::vector<float>(4 * n, 0.0f)));
        ASSERT_TRUE(app_->wait_event("vad:speech-start"));
        const auto burst = tones({1000}, 0.5, rate, n);
        ASSERT_TRUE(mic_->last_stream()->feed(burst));
        wait_level(vd::rms(burst.data(), n));
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        auto out = uploaded();
        ASSERT_EQ(out.size(), 5u * 320);
        double before = 0, last = 0;
        for (size_t i = 0; i < 4 * 320; ++i) before += double(out[i]) * out[i];
        for (size_t i = 4 * 320; i < 5 * 320; ++i) last += double(out[i]) * out[i];
        const double expected = 0.25 / 2 * 320;  // the burst's energy at 16 kHz
        EXPECT_NEAR(10 * std::log10(last / expected), 0.0, 0.2);
        EXPECT_LT(10 * std::log10(before / expected), -25.0);  // only the filter's ringing before the burst
        EXPECT_NEAR(fw::Json::parse(payload("vad:speech-end"))["audio_level"].get<double>(), 0.5 / std::sqrt(2.0),
                    0.02);
    }
}

// What reaches the ring before the stop is in the segment, at every device rate: the frames
// still queued when the stop comes and a partial frame at the very end.
TEST_F(Pipeline, StopKeepsWhatIsQueuedAtEveryRate) {
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const size_t n = vd::frame_input_samples(rate);
        // Samples counted at 16 kHz, in whole frames of 320.
        auto frames16 = [&](size_t device_samples) {
            const size_t at16 = (device_samples * 16000 + rate / 2) / rate;
            return (at16 + 319) / 320 * 320;
        };

        // A burst filling the last 20 ms, half a frame past the last whole one, fed at once
        // with the silence before it and stopped without waiting.
        build(rate, 1);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        ASSERT_TRUE(mic_->last_stream()->feed(std::vector<float>(n, 0.0f)));
        ASSERT_TRUE(app_->wait_event("vad:speech-start"));
        const size_t lead = 3 * n + n / 2;
        std::vector<float> x(lead, 0.0f);
        const size_t burst_len = rate / 50;
        const auto burst = tones({1000}, 0.5, rate, burst_len);
        x.insert(x.end(), burst.begin(), burst.end());
        ASSERT_TRUE(mic_->last_stream()->feed(x));
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        auto out = uploaded();
        ASSERT_EQ(out.size(), frames16(n + x.size()));
        // The burst's 20 ms, at 16 kHz: where it went in, and all of it.
        const size_t from = (n + lead) * 16000 / rate;
        double inside = 0, all = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const double e = double(out[i]) * out[i];
            all += e;
            if (i >= from && i < from + 320) inside += e;
        }
        const double expected = 0.25 / 2 * 320;
        EXPECT_NEAR(10 * std::log10(inside / expected), 0.0, 0.3);
        EXPECT_NEAR(10 * std::log10(all / expected), 0.0, 0.3) << "nothing added around it";

        // Many frames still in the ring when the stop comes: every one is in the segment, in
        // its place (frame f at 0.02 * (f + 1)).
        build(rate, 1);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        constexpr size_t kQueued = 40;
        std::vector<float> q;
        for (size_t f = 0; f < kQueued; ++f) q.insert(q.end(), n, 0.02f * float(f + 1));
        ASSERT_TRUE(mic_->last_stream()->feed(q));
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        auto held = uploaded();
        ASSERT_EQ(held.size(), frames16(q.size()));
        for (size_t f : {size_t(0), kQueued / 2, kQueued - 1}) {
            const size_t mid = (f * n + n / 2) * 16000 / rate;
            EXPECT_NEAR(held[mid], 0.02 * double(f + 1), 0.003) << "frame " << f;
        }
    }
}

// Outcomes reach the page in the order of the presses: a slow first upload holds the second's
// result, so the text left last is the newest press's.
TEST_F(Pipeline, NewestPressIsAnsweredLast) {
    build(16000, 1);
    MockServer slow([](const RawRequest&) {
        return RawReply{reply_bytes(200, R"({"text":"first"})"), std::chrono::milliseconds(1500)};
    });
    MockServer fast([](const RawRequest&) { return RawReply{reply_bytes(200, R"({"text":"second"})")}; });
    MockServer failing([](const RawRequest&) { return RawReply{reply_bytes(500, "no", "text/plain")}; });
    const std::pair<MockServer*, int> presses[] = {{&slow, 1}, {&fast, 1}, {&failing, 1}, {&fast, 2}};
    for (auto [server, seen] : presses) {
        state_->config->lock_ignoring_poison()->api_url = server->base() + "/t";
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        feed_frames(2);
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        for (int i = 0; i < 500 && server->connections() < seen; ++i) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(app_->wait_event("vad:transcription-result", 3));
    std::vector<std::string> outcomes;
    for (auto& [name, p] : app_->events()) {
        if (name == "vad:transcription-result") outcomes.push_back(fw::Json::parse(p)["text"].get<std::string>());
        if (name == "vad:transcription-error") outcomes.push_back("error");
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first", "second", "error", "second"}));
    EXPECT_EQ(slow.connections(), 1);
}

// Try again goes where the dictation went, with the bytes that were kept, and the file goes
// once it is transcribed; a failed retry keeps it.
TEST_F(Pipeline, KeptSegmentIsRetriedAtItsOwnService) {
    int calls = 0;
    build(48000, 1);
    MockServer own([&](const RawRequest&) {
        ++calls;
        return RawReply{calls == 2 ? reply_bytes(503, "busy", "text/plain")
                        : calls == 1 ? reply_bytes(500, "down", "text/plain")
                                     : reply_bytes(200, R"({"text":"again","processed_text":"Again."})")};
    });
    {
        auto c = state_->config->lock_ignoring_poison();
        c->api_url = own.base() + "/mine";
        c->api_key = "from-env";
    }
    ASSERT_EQ(app_->call("vad_native_start", R"({"outputMode":"polished"})").text, "true");
    feed_frames(5);
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    ASSERT_TRUE(app_->wait_event("vad:transcription-error"));
    const auto folder = app_->app().paths().app_data / "dictation";
    ASSERT_TRUE(fs::is_directory(folder));
    const fs::path kept = fs::directory_iterator(folder)->path();
    std::ifstream in(kept, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const std::string args = fw::Json{{"filePath", kept.string()}}.dump();

    auto failed = app_->call("vad_native_retry", args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Whisper API error (503): busy");
    EXPECT_TRUE(fs::exists(kept)) << "kept for another try";

    auto r = app_->call("vad_native_retry", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"output":"Again.","processed_text":"Again.","text":"again"})");
    EXPECT_FALSE(fs::exists(kept));
    ASSERT_EQ(own.requests().size(), 3u);
    for (auto& req : own.requests()) {
        EXPECT_EQ(req.path, "/mine");
        EXPECT_EQ(req.headers.at("authorization"), "Bearer from-env");
        EXPECT_EQ(testing::parse_form(req)[0].data, bytes);
    }
    EXPECT_EQ(mock_->connections(), 0);

    // Only the pipeline's own kept files are sent anywhere.
    std::ofstream(data_.path / "other.wav") << bytes;
    std::ofstream(folder / "notes.wav") << bytes;
    for (const fs::path& p : {data_.path / "other.wav", folder / "notes.wav", folder / ".." / "other.wav",
                              folder / "dictation-missing.wav", folder})
        EXPECT_EQ(app_->call("vad_native_retry", fw::Json{{"filePath", p.string()}}.dump()).text,
                  "Not a kept dictation: " + p.string());
    EXPECT_EQ(own.connections(), 3);
}

// A segment that no worker takes (the program is stopping) is kept for another try.
TEST_F(Pipeline, SegmentNotSentWhileStoppingIsKept) {
    build(48000, 2);
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    feed_frames(5);
    const auto folder = app_->app().paths().app_data / "dictation";
    state_.reset();  // the app's release of its state ends the pipeline, after the workers
    app_->app().shutdown(std::chrono::milliseconds(100));
    app_.reset();  // joins whatever took the segment
    ASSERT_TRUE(fs::is_directory(folder));
    auto it = fs::directory_iterator(folder);
    ASSERT_NE(it, fs::directory_iterator());
    EXPECT_EQ(fs::file_size(it->path()), 44u + 2u * 1600u) << it->path();
    EXPECT_EQ(++it, fs::directory_iterator());
    EXPECT_EQ(mock_->connections(), 0);
}

TEST_F(Pipeline, SecondStartKeepsTheDeviceButStoresItsOptions) {
    build(16000, 1);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"old"})").text, "true");
    feed_frames(1);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"new","language":"fr","prompt":"names"})").text, "true");
    EXPECT_EQ(mic_->streams().size(), 1u);
    ASSERT_EQ(app_->call("vad_configure", R"({"hotwords":"Corvanta"})").text, "true");
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    ASSERT_TRUE(app_->wait_event("vad:transcription-result"));
    auto req = mock_->requests().at(0);
    EXPECT_EQ(req.headers.at("authorization"), "Bearer new");
    std::vector<std::string> got;
    for (auto& p : testing::parse_form(req)) got.push_back(p.name + "=" + (p.name == "file" ? "" : p.data));
    EXPECT_EQ(got, (std::vector<std::string>{"file=", "model=whisper-1", "response_format=json", "language=fr",
                                             "prompt=names", "hotwords=Corvanta"}));
}

// The speakers' monitor is no microphone: with only that left, dictation says so and records nothing.
TEST_F(Pipeline, OnlyTheSpeakersMonitorIsNoMicrophone) {
    testing::PulseServer server({"load-module module-null-sink sink_name=speaker"});
    ASSERT_TRUE(server.started());
    testing::EnvOverride env("PULSE_SERVER", server.unix_address().c_str());
    build(48000, 1, R"({"text":"hello"})", audio::default_host());
    auto r = app_->call("vad_native_start", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, audio::sound_failure(audio::SoundFailure::NoMicrophone));
    EXPECT_EQ(status()["is_running"], false);
}

TEST_F(Pipeline, StartFailuresLeaveThePipelineIdle) {
    struct Case {
        std::function<void(audio::FakeDeviceSpec&)> change;
        bool no_device;
        std::string error;
    };
    const Case cases[] = {
        {[](auto&) {}, true, "No input audio device"},
        {[](auto& s) { s.default_config = fw::Error("device busy"); }, false, "Failed to get input config: device busy"},
        {[](auto& s) { s.default_config = audio::StreamConfig{1, 0}; }, false,
         "Failed to get input config: the device reports a sample rate of 0 Hz"},
        {[](auto& s) { s.default_config = audio::StreamConfig{1, 16777259}; }, false,
         "Failed to create resampler: Unsupported rate pair: 16777259 Hz to 16000 Hz"},
        {[](auto& s) { s.build_error = "no access"; }, false, "Failed to build stream: no access"},
        {[](auto& s) { s.play_error = "stalled"; }, false, "Failed to start stream: stalled"},
    };
    for (const auto& c : cases) {
        build(48000, 1);
        auto spec = mic_->spec();
        c.change(spec);
        mic_->set(spec);
        if (c.no_device) host_->set_default_input(nullptr);
        auto r = app_->call("vad_native_start", R"({"language":"es"})");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
        EXPECT_EQ(status()["is_running"], false);
        EXPECT_EQ(mic_->live_streams(), 0u);
        EXPECT_EQ(state_->config->lock_ignoring_poison()->language, "es") << "options stay stored";
    }
}

TEST_F(Pipeline, TokenNeverReachesTheLog) {
    build(16000, 1);
    std::vector<fw::log::Record> recs;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") recs.push_back(r);
    });
    ASSERT_TRUE(app_->call("vad_native_start").ok);
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":"s3cret-token"})").ok);
    ASSERT_TRUE(app_->call("vad_native_start").ok);
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":""})").ok);
    app_->call("vad_native_stop");
    fw::log::remove_observer(obs);
    std::vector<std::string> token_lines;
    for (auto& r : recs) {
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
        if (r.message.rfind("[VadNative] auth_token=", 0) == 0)
            token_lines.push_back(std::to_string(int(r.level)) + " " + r.message);
    }
    EXPECT_EQ(token_lines, (std::vector<std::string>{"4 [VadNative] auth_token=None, has_key=false",
                                                     "3 [VadNative] auth_token=12 chars, has_key=true",
                                                     "4 [VadNative] auth_token=None, has_key=true",
                                                     "3 [VadNative] auth_token=0 chars, has_key=true"}));
    EXPECT_EQ(state_->config->lock_ignoring_poison()->api_key, "");
}

TEST_F(Pipeline, ConfigureAndModeCommands) {
    build(16000, 1);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    EXPECT_EQ(app_->call("vad_configure", R"({"useLocal":true})").text, "true");
    EXPECT_EQ(app_->call("vad_configure", R"({"silenceThresholdMs":1500,"whisperModel":"small","outputMode":"polished"})").text,
              "true");
    EXPECT_FALSE(app_->call("vad_configure", R"({"silenceThresholdMs":-1})").ok);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":true})").text, "true");
    EXPECT_TRUE(shortcuts_->registry->lock_ignoring_poison()->vad_mode);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":false})").text, "true");
    EXPECT_FALSE(app_->call("vad_set_mode", "{}").ok);
    fw::log::remove_observer(obs);
    EXPECT_FALSE(shortcuts_->registry->lock_ignoring_poison()->vad_mode);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[VadNative] Config updated: lang=en, mode=raw, silence=0ms, local=true, model=base.en",
                         "[VadNative] Config updated: lang=en, mode=polished, silence=1500ms, local=true, model=small",
                         "[VadNative] VAD mode set to: true", "[VadNative] VAD mode set to: false"}));
}

TEST_F(Pipeline, ConcurrentStartsAndStopsStayConsistent) {
    build(48000, 1);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_EQ(app_->call("vad_native_start").text, "true"); });
    for (auto& t : ts) t.join();
    ts.clear();
    EXPECT_EQ(mic_->streams().size(), 1u) << "one device for any number of concurrent starts";
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&, i] { app_->call(i % 2 ? "vad_native_stop" : "vad_native_start"); });
    for (auto& t : ts) t.join();
    app_->call("vad_native_stop");
    EXPECT_EQ(status()["is_running"], false);
    EXPECT_EQ(mic_->live_streams(), 0u);
    EXPECT_FALSE(state_->pipeline_thread.lock_ignoring_poison()->has_value());
    // Running again after the storm still works end to end.
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    EXPECT_EQ(mic_->live_streams(), 1u);
    app_->call("vad_native_stop");
}

// The worker on its own: output choice and the error texts.
class Worker : public ::testing::Test {
protected:
    // Failed uploads keep their segment under the data folder: a folder of the test's own.
    std::unique_ptr<testing::TestApp> make_app(const std::string& data = "") {
        testing::TestAppOptions o;
        o.env = testing::process_env_with({{"XDG_DATA_HOME", data.empty() ? data_.path.string() : data}});
        return std::make_unique<testing::TestApp>(fw::CommandTable{}, std::move(o));
    }
    testing::TempDir data_;
    std::unique_ptr<testing::TestApp> app_ = make_app();
    std::vector<float> samples_ = std::vector<float>(320, 0.25f);
};

TEST_F(Worker, OutputFollowsTheModeExactly) {
    struct Case {
        std::string mode;
        std::string body;
        std::string event;  // the result payload without duration_ms
    };
    const Case cases[] = {
        {"polished", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"Hi!","processed_text":"Hi!","text":"hi"})"},
        {"polished", R"({"text":"hi"})", R"("output":"hi","processed_text":"hi","text":"hi"})"},
        {"polished", R"({"text":"hi","processed_text":null})", R"("output":"hi","processed_text":"hi","text":"hi"})"},
        {"raw", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"Polished", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"", R"({"text":"hi","processed_text":"Hi!"})", R"("output":"hi","processed_text":"Hi!","text":"hi"})"},
        {"polished", R"({"text":null,"processed_text":"Hi!"})", R"("output":"Hi!","processed_text":"Hi!","text":""})"},
        {"polished", R"({"text":5,"processed_text":7})", R"("output":"","processed_text":"","text":""})"},
        {"polished", R"(["hi"])", R"("output":"","processed_text":"","text":""})"},
        {"raw", R"({"text":"a","text":"b"})", R"("output":"b","processed_text":"b","text":"b"})"},
    };
    for (const auto& c : cases) {
        MockServer mock([&](const RawRequest&) { return RawReply{reply_bytes(200, c.body)}; });
        app_ = make_app();
        VadConfig cfg;
        cfg.output_mode = c.mode;
        cfg.api_url = mock.base() + "/t";
        vd::transcription_worker(app_->app(), samples_, cfg, 1234, 77, {});
        auto ev = app_->events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].first, "vad:transcribing");
        EXPECT_EQ(ev[0].second, R"({"timestamp":1234})");
        EXPECT_EQ(ev[1].first, "vad:transcription-result");
        EXPECT_EQ(ev[1].second, R"({"duration_ms":77,)" + c.event) << c.mode << " " << c.body;
    }
}

TEST_F(Worker, ErrorTable) {
    MockServer mock([](const RawRequest& r) {
        if (r.path == "/empty") return RawReply{reply_bytes(200, "")};
        if (r.path == "/cut") return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"te"};
        return RawReply{reply_bytes(401, "Unauthorized", "text/plain")};
    });
    const std::string port = mock.base().substr(mock.base().rfind(':') + 1);
    struct Case {
        std::string url, key;
        std::string prefix;
    };
    const Case cases[] = {
        {mock.base() + "/empty", "k", "Failed to parse Whisper response: EOF while parsing a value"},
        {mock.base() + "/cut", "k", "Failed to parse Whisper response: "},
        {mock.base() + "/auth", "k", "Whisper API error (401): Unauthorized"},
        {mock.base() + "/auth", "line\nfeed", "Whisper request failed: "},
        {"127.0.0.1:" + port + "/auth", "k", "Whisper request failed: "},
        {"", "k", "Whisper request failed: "},
    };
    int expected_connections = 3;
    for (const auto& c : cases) {
        app_ = make_app();
        std::vector<fw::log::Record> recs;
        int obs = fw::log::add_observer([&](const fw::log::Record& r) {
            if (r.target == "corvanta_app_lib::commands::vad_native") recs.push_back(r);
        });
        VadConfig cfg;
        cfg.api_url = c.url;
        cfg.api_key = c.key;
        vd::transcription_worker(app_->app(), samples_, cfg, 1, 2, {});
        fw::log::remove_observer(obs);
        auto ev = app_->events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1].first, "vad:transcription-error");
        auto err = fw::Json::parse(ev[1].second)["error"].get<std::string>();
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].level, fw::log::Level::Error);
        EXPECT_EQ(recs[0].message, "[VadNative] Whisper error: " + err);
        EXPECT_EQ(recs[1].message.rfind("[VadNative] Segment kept for another try: ", 0), 0u) << recs[1].message;
    }
    EXPECT_EQ(mock.connections(), expected_connections);
}

// A failed upload leaves the segment in the data folder, for the user alone, and the events
// as they were; a successful one leaves nothing.
TEST_F(Worker, FailedUploadKeepsTheSegment) {
    MockServer mock([](const RawRequest& r) {
        return RawReply{r.path == "/ok" ? reply_bytes(200, R"({"text":"hi"})") : reply_bytes(503, "down", "text/plain")};
    });
    const auto folder = app_->app().paths().app_data / "dictation";
    auto kept = [&] {
        std::vector<fs::path> v;
        if (fs::exists(folder))
            for (auto& e : fs::directory_iterator(folder)) v.push_back(e.path());
        return v;
    };
    VadConfig cfg;
    cfg.api_url = mock.base() + "/ok";
    vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    EXPECT_TRUE(kept().empty());

    cfg.api_url = mock.base() + "/down";
    samples_[5] = -0.5f;
    for (int i = 0; i < 2; ++i) vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    EXPECT_EQ(app_->events().back().second, R"({"error":"Whisper API error (503): down"})");
    auto files = kept();
    ASSERT_EQ(files.size(), 2u) << "two failures in one millisecond keep two files";
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& f : files) {
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        EXPECT_EQ(f.filename().string().rfind("dictation-1000-", 0), 0u) << f;
        EXPECT_EQ(f.extension(), ".wav");
        std::ifstream in(f, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *vd::segment_wav(samples_)) << f;
    }

    // No data folder to keep it in: said in the log, the page still hears of the failure.
    fs::path blocked = data_.path / "file";
    std::ofstream(blocked) << "x";
    app_ = make_app(blocked.string());
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    vd::transcription_worker(app_->app(), samples_, cfg, 1000, 2, {});
    fw::log::remove_observer(obs);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("[VadNative] Failed to keep the segment: ", 0), 0u) << lines[1];
    EXPECT_EQ(app_->events().back().first, "vad:transcription-error");
}

TEST_F(Worker, EmptyOptionalPartsAreLeftOut) {
    MockServer mock([](const RawRequest&) { return RawReply{reply_bytes(200, R"({"text":""})")}; });
    VadConfig cfg;
    cfg.api_url = mock.base() + "/t";
    cfg.language = "";
    vd::transcription_worker(app_->app(), samples_, cfg, 1, 2, {});
    auto parts = testing::parse_form(mock.requests().at(0));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3].name, "language");
    EXPECT_EQ(parts[3].data, "");
    EXPECT_EQ(parts[0].filename, "recording.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    EXPECT_EQ(mock.requests().at(0).headers.at("authorization"), "Bearer ");
}

// A ticket waits for every earlier one, delivered or dropped; each settles once.
TEST(VadResultOrder, ReleasesInTicketOrder) {
    testing::TestApp app{fw::CommandTable{}};
    vd::ResultOrder order;
    std::vector<uint64_t> t;
    for (int i = 0; i < 5; ++i) t.push_back(order.take_ticket());
    auto sent = [&] {
        std::vector<std::string> v;
        for (auto& e : app.events()) v.push_back(e.second);
        return v;
    };
    order.deliver(app.app(), t[1], "r", fw::Json(1));
    order.deliver(app.app(), t[3], "r", fw::Json(3));
    EXPECT_TRUE(sent().empty());
    order.deliver(app.app(), t[0], "r", fw::Json(0));
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1"}));
    order.drop(app.app(), t[2]);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1", "3"}));
    order.deliver(app.app(), t[2], "r", fw::Json(2));  // settled already
    order.deliver(app.app(), t[4], "r", fw::Json(4));
    order.drop(app.app(), t[4]);
    EXPECT_EQ(sent(), (std::vector<std::string>{"0", "1", "3", "4"}));
}

TEST(VadConfigEnv, FallbacksOnlyForUnsetOrInvalidValues) {
    struct Case {
        std::optional<std::string> url, key;
        std::string want_url, want_key;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "https://default/api/v1/voice/transcribe", ""},
        {"http://127.0.0.1:9/x", "k", "http://127.0.0.1:9/x", "k"},
        {"", "", "", ""},
        {std::string("\xff"), std::string("\xc3"), "https://default/api/v1/voice/transcribe", ""},
    };
    for (const auto& c : cases) {
        auto env = [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "WHISPER_API_URL") return c.url;
            if (std::string(name) == "WHISPER_API_KEY") return c.key;
            return std::nullopt;
        };
        auto cfg = commands::make_vad_config(env, "https://default/api/v1/voice/transcribe");
        EXPECT_EQ(cfg.api_url, c.want_url);
        EXPECT_EQ(cfg.api_key, c.want_key);
        EXPECT_EQ(cfg.language, "en");
        EXPECT_EQ(cfg.output_mode, "raw");
        EXPECT_EQ(cfg.whisper_model, "base.en");
    }
}

}  // namespace
}  // namespace corvanta
