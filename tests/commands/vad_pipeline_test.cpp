// The push-to-talk pipeline: device frames to one 16 kHz segment per start, and its start and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "commands/vad_native.h"
#include "framework/log.h"
#include "platform/audio/microphone.h"
#include "support/env_override.h"
#include "support/pulse_server.h"
#include "support/vad_pipeline_fixture.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::le16s;
using Pipeline = testing::VadPipelineTest;
namespace vd = commands::vad_detail;

TEST(VadFrames, InputSamplesPerFrame) {
    const std::pair<uint32_t, size_t> cases[] = {{8000, 160},  {11025, 221}, {16000, 320}, {22050, 441},
                                                 {24000, 480}, {32000, 640}, {44100, 882}, {48000, 960},
                                                 {96000, 1920}, {1, 1}};
    for (auto [rate, n] : cases) EXPECT_EQ(vd::frame_input_samples(rate), n) << rate;
}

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

// The microphone's stream ends mid-segment: what was said before is sent, the page hears that
// dictation is over and why, and the next start opens the microphone again.
TEST_F(Pipeline, AStreamThatEndsSendsTheSegmentAndStops) {
    build(48000, 1);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"k"})").text, "true");
    feed_frames(10);
    mic_->last_stream()->fail("The sound server stopped");
    ASSERT_TRUE(app_->wait_event("vad:stopped"));
    EXPECT_EQ(payload("vad:stopped"), R"({"error":"The sound server stopped","reason":"stream"})");
    EXPECT_EQ(fw::Json::parse(payload("vad:speech-end"))["audio_samples"], 3200);
    EXPECT_EQ(status()["is_running"], false);
    ASSERT_TRUE(app_->wait_event("vad:transcription-result"));
    EXPECT_EQ(testing::parse_form(mock_->requests().at(0))[0].data.size(), 44u + 6400u);

    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    EXPECT_EQ(mic_->streams().size(), 2u);
    EXPECT_EQ(status()["is_running"], true);
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    int stopped = 0;
    for (auto& e : app_->events()) stopped += e.first == "vad:stopped";
    EXPECT_EQ(stopped, 1);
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

}  // namespace
}  // namespace corvanta
