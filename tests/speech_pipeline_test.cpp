/*
 * Tests the voice path from raw microphone samples to transcription events. Device audio is cut
 * into 20 ms frames, resampled to 320 samples at 16 kHz, collected into a segment, packed as a WAV
 * and posted to a loopback server, whose reply becomes an event. The helpers for frames and WAV
 * data are checked first, then the whole pipeline through its commands, then the upload worker
 * called directly, and last the defaults taken from the environment. Uploads in the pipeline tests
 * finish in the background, so those tests wait for a result event before they read the mock's
 * requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "commands/shared_state.h"
#include "commands/vad_native.h"
#include "framework/log.h"
#include "http_mock.h"
#include "speech_wav.h"
#include "support/fake_audio.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using commands::VadConfig;
using commands::VadState;
using testing::le16s;
using testing::le32;
using testing::MockServer;
using testing::RawReply;
using testing::RawRequest;
using testing::reply_bytes;
namespace vd = commands::vad_detail;


// A frame is 20 ms at the device rate, rounded up to whole samples: 11025 Hz gives 220.5, so 221,
// and 1 Hz still gives 1 rather than an empty frame.
TEST(VadFrames, InputSamplesPerFrame) {
    const std::pair<uint32_t, size_t> cases[] = {{8000, 160},  {11025, 221}, {16000, 320}, {22050, 441},
                                                 {24000, 480}, {32000, 640}, {44100, 882}, {48000, 960},
                                                 {96000, 1920}, {1, 1}};
    for (auto [rate, n] : cases) EXPECT_EQ(vd::frame_input_samples(rate), n) << rate;
}

// Output sample i takes the input at floor(i * rate / 16000), without interpolation. At 44100 Hz
// the step is 2.75625, so outputs 1 to 3 read inputs 2, 5 and 8, and output 319 reads 879. Below
// 16 kHz inputs repeat.
TEST(VadFrames, NearestLowerPick) {
    struct Case {
        uint32_t rate;
        std::vector<size_t> expect_first;  // input index of the first output samples
        size_t largest;                   // largest input index used
    };
    const Case cases[] = {
        {48000, {0, 3, 6, 9}, 957},
        {11025, {0, 0, 1, 2}, 219},
        {8000, {0, 0, 1, 1}, 159},
        {44100, {0, 2, 5, 8}, 879},
    };
    for (const auto& c : cases) {
        const size_t n = vd::frame_input_samples(c.rate);
        std::vector<float> in(n);
        // Each input sample holds its own index, so an output value tells which input was read.
        for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(i);
        std::vector<float> out(320);
        vd::pick_frame(in.data(), n, 16000.0 / c.rate, out.data());
        for (size_t i = 0; i < c.expect_first.size(); ++i) EXPECT_EQ(out[i], float(c.expect_first[i])) << c.rate;
        EXPECT_EQ(out[319], float(c.largest)) << c.rate;
    }
    // Past the samples taken the frame holds silence.
    std::vector<float> in(100, 1.0f), out(320);
    // At a step of 3, output 33 reads input 99, the last one there. Output 34 would need input
    // 102, so it must be silence and not a read past the buffer.
    vd::pick_frame(in.data(), in.size(), 16000.0 / 48000, out.data());
    EXPECT_EQ(out[33], 1.0f);
    EXPECT_EQ(out[34], 0.0f);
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
    // 44 header bytes plus 320 samples of 2 bytes each.
    ASSERT_EQ(wav->size(), 684u);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 684 - 8 = 676.
    EXPECT_EQ(le32(*wav, 4), 676u);
    EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(*wav, 16), 16u);
    EXPECT_EQ(le32(*wav, 20), 1u | (1u << 16));  // PCM, mono
    EXPECT_EQ(le32(*wav, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes.
    EXPECT_EQ(le32(*wav, 28), 32000u);
    // Two 16-bit fields read as one little-endian word: block size 2 in the low half, 16 bits per
    // sample in the high half.
    EXPECT_EQ(le32(*wav, 32), 2u | (16u << 16));
    EXPECT_EQ(wav->substr(36, 4), "data");
    EXPECT_EQ(le32(*wav, 40), 640u);
    EXPECT_EQ(le16s(*wav, 44), -32768);
    EXPECT_EQ(le16s(*wav, 46), 16383);
}

// A voice pipeline over a fake microphone, its uploads going to a loopback mock.
class Pipeline : public ::testing::Test {
protected:
    // Replaces the whole fixture, so a test may call it once per case in a loop. The mock comes
    // first because the config needs its address. The mock's handler reads reply_ when a request
    // arrives, so the member has to outlive the server.
    void build(uint32_t rate, uint16_t channels, std::string reply = R"({"text":"hello","processed_text":"Hello!"})") {
        reply_ = reply;
        mock_ = std::make_unique<MockServer>([this](const RawRequest&) { return RawReply{reply_bytes(200, reply_)}; });
        host_ = std::make_shared<audio::FakeHost>();
        mic_ = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(rate, channels));
        host_->set_default_input(mic_);
        VadConfig cfg;
        cfg.api_url = mock_->base() + "/api/v1/voice/transcribe";
        state_ = commands::make_vad_state(cfg, host_);
        shortcuts_ = std::make_shared<commands::ShortcutState>();
        fw::CommandTable t;
        commands::declare_vad_native(t);
        testing::TestAppOptions o;
        // The app manages the same state objects the fixture holds, so tests can look directly at
        // what the commands changed.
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
        // Waits until every announced transcription has ended in a result or an error, for about
        // 10 seconds at most. app_ is null when a test never called build.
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
    // Returns the first event of that name, or an empty string if there is none, so it suits tests
    // that produce a single segment.
    std::string payload(const std::string& name) {
        for (auto& e : app_->events())
            if (e.first == name) return e.second;
        return {};
    }
    fw::Json status() { return fw::Json::parse(app_->call("vad_native_status").text); }
    // Feeds frames of a constant per frame, 0.05 * (f + 1), and waits until all are taken.
    void feed_frames(int frames) {
        auto s = mic_->last_stream();
        // The stream's own rate and channel count set the feed size. At 48000 Hz stereo one frame
        // is 960 * 2 = 1920 interleaved values.
        const auto cfg = s->config();
        const size_t n = vd::frame_input_samples(cfg.sample_rate);
        for (int f = 0; f < frames; ++f)
            ASSERT_TRUE(s->feed(std::vector<float>(n * cfg.channels, 0.05f * float(f + 1))));
        // The reported probability equals the frame's constant. Each frame has a different one, so
        // seeing the last value means the earlier frames were taken too.
        const float last = 0.05f * float(frames);
        for (int i = 0; i < 2000 && std::fabs(status()["current_probability"].get<float>() - last) > 1e-6f; ++i)
            std::this_thread::sleep_for(1ms);
        // An ASSERT in a helper returns from the helper alone; the calling test is marked failed
        // but keeps running.
        ASSERT_NEAR(status()["current_probability"].get<float>(), last, 1e-6f);
    }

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
    // Counted after resampling: 10 frames of 320 samples, whatever the device rate.
    EXPECT_EQ(end["audio_samples"], 3200);
    EXPECT_EQ(end["event_type"], "speech_end_manual_stop");
    EXPECT_NEAR(end["audio_level"].get<double>(), 0.5, 1e-6);  // the last frame only
    // Stopping resets the live values but keeps the segment count.
    EXPECT_EQ(app_->call("vad_native_status").text,
              R"({"is_running":false,"is_speech":false,"current_probability":0.0,"speech_segments_count":1,"audio_level":0.0})");

    ASSERT_TRUE(app_->wait_event("vad:transcription-result"));
    // Taken after the result has arrived, so this is the complete sequence, and its order is part
    // of what is tested.
    EXPECT_EQ(names(), (std::vector<std::string>{"vad:ready", "vad:speech-start", "vad:speech-end", "vad:transcribing",
                                                 "vad:transcription-result"}));
    EXPECT_EQ(payload("vad:ready"), R"({"model":"energy_vad"})");
    auto start = payload("vad:speech-start");
    // The timestamp varies, so the text is checked by its start and by the fields after it. rfind
    // with position 0 means "starts with".
    EXPECT_EQ(start.rfind(R"({"event_type":"speech_start","timestamp":)", 0), 0u) << start;
    EXPECT_NE(start.find(R"(,"duration_ms":null,"audio_level":)"), std::string::npos) << start;
    EXPECT_NEAR(fw::Json::parse(start)["audio_level"].get<double>(), 0.05, 1e-6);
    auto result = fw::Json::parse(payload("vad:transcription-result"));
    EXPECT_EQ(result["duration_ms"], end["duration_ms"]);
    // Compared as text to pin the key order as well. The output is the processed text because the
    // start asked for polished mode.
    EXPECT_EQ(payload("vad:transcription-result"),
              R"({"duration_ms":)" + end["duration_ms"].dump() +
                  R"(,"output":"Hello!","processed_text":"Hello!","text":"hello"})");

    auto req = mock_->requests().at(0);
    EXPECT_EQ(req.headers.at("authorization"), "Bearer k");
    auto parts = testing::parse_form(req);
    // The file, model, response format and language; no prompt or hotwords were given, so those
    // parts are absent.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3].data, "de");
    const std::string& wav = parts[0].data;
    ASSERT_EQ(wav.size(), 44u + 6400u);
    // Both channels carried the same constant, so the mono mix keeps the level. The first sample
    // comes from frame one and sample 3199 from frame ten.
    EXPECT_EQ(le16s(wav, 44), vd::segment_pcm16(0.05f));
    EXPECT_EQ(le16s(wav, 44 + 2 * 3199), vd::segment_pcm16(0.5f));
}

TEST_F(Pipeline, StopBeforeAnyFrameMakesNoSegment) {
    build(44100, 2);
    std::vector<std::string> lines;
    // The observer writes to a local vector, so it has to be removed before the test returns.
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    // A stereo frame at 44100 Hz needs 882 * 2 = 1764 values, so 500 stay an incomplete frame that
    // the stop discards.
    mic_->last_stream()->feed(std::vector<float>(500, 0.1f));  // less than one frame
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    fw::log::remove_observer(obs);
    EXPECT_EQ(names(), std::vector<std::string>{"vad:ready"});
    EXPECT_EQ(status()["speech_segments_count"], 0);
    EXPECT_TRUE(mic_->last_stream()->dropped());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VadNative] Input: rate=44100Hz, ch=2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VadNative] Thread stopped"), lines.end());
    EXPECT_EQ(lines.back(), "[VadNative] Stopped");
    // Gives an upload started by mistake time to connect before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(mock_->connections(), 0);
}

TEST_F(Pipeline, FrameSizeFollowsTheDeviceRate) {
    for (uint32_t rate : {16000u, 8000u, 11025u}) {
        build(rate, 1);
        ASSERT_EQ(app_->call("vad_native_start").text, "true");
        feed_frames(3);
        ASSERT_EQ(app_->call("vad_native_stop").text, "true");
        // 3 frames give 3 * 320 = 960 samples, or 1920 bytes, at each of these rates.
        EXPECT_EQ(fw::Json::parse(payload("vad:speech-end"))["audio_samples"], 960) << rate;
        // Needed before the next build replaces the app and the mock; TearDown waits for the last
        // app alone.
        ASSERT_TRUE(app_->wait_event("vad:transcription-result")) << rate;
        EXPECT_EQ(testing::parse_form(mock_->requests().at(0))[0].data.size(), 44u + 1920u) << rate;
    }
}

// The settings are read when the segment is handed over, not when recording begins. Audio recorded
// under the old token is therefore sent with the new token, language and prompt, and with hotwords
// configured while running.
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
    // The file part is listed without its data, since the WAV bytes are not of interest here; the
    // names and their order are.
    for (auto& p : testing::parse_form(req)) got.push_back(p.name + "=" + (p.name == "file" ? "" : p.data));
    EXPECT_EQ(got, (std::vector<std::string>{"file=", "model=whisper-1", "response_format=json", "language=fr",
                                             "prompt=names", "hotwords=Corvanta"}));
}

// Covers each stage at which a start can fail: finding the device, reading its config, building
// the stream and playing it. Whatever the stage, no live stream may remain and the status must
// read as not running.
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
        {[](auto& s) { s.build_error = "no access"; }, false, "Failed to build stream: no access"},
        {[](auto& s) { s.play_error = "stalled"; }, false, "Failed to start stream: stalled"},
    };
    for (const auto& c : cases) {
        build(48000, 1);
        auto spec = mic_->spec();
        // Edits a copy of the device's spec, which takes effect once it is set on the microphone
        // below.
        c.change(spec);
        mic_->set(spec);
        if (c.no_device) host_->set_default_input(nullptr);
        auto r = app_->call("vad_native_start", R"({"language":"es"})");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
        EXPECT_EQ(status()["is_running"], false);
        EXPECT_EQ(mic_->live_streams(), 0u);
        // The options are stored before the device is opened, so a failed start still changes the
        // language for the next one.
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
    // A supplied token is logged by its length, here 12 characters, and at a different level from
    // a missing one.
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":"s3cret-token"})").ok);
    // Leaving the token out keeps the stored key, which is why has_key stays true.
    ASSERT_TRUE(app_->call("vad_native_start").ok);
    // An empty token counts as supplied, so it replaces the stored key, unlike a missing one.
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":""})").ok);
    app_->call("vad_native_stop");
    fw::log::remove_observer(obs);
    std::vector<std::string> token_lines;
    for (auto& r : recs) {
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
        // Puts the numeric level before the message so that one comparison covers both.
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
    // Updates are partial: local=true from the call before and the default language survive this
    // one.
    EXPECT_EQ(app_->call("vad_configure", R"({"silenceThresholdMs":1500,"whisperModel":"small","outputMode":"polished"})").text,
              "true");
    // A negative threshold is rejected as a whole and adds no "Config updated" line to the log
    // compared at the end.
    EXPECT_FALSE(app_->call("vad_configure", R"({"silenceThresholdMs":-1})").ok);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":true})").text, "true");
    EXPECT_TRUE(shortcuts_->registry->lock_ignoring_poison()->vad_mode);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":false})").text, "true");
    // The enabled flag is required. The call fails, logs nothing and leaves the mode off.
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
    // Starting while already running reports success too, so all eight calls must return true
    // although one stream gets opened.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_EQ(app_->call("vad_native_start").text, "true"); });
    for (auto& t : ts) t.join();
    // The joined threads must go before the vector is filled again, because joining a thread twice
    // throws.
    ts.clear();
    EXPECT_EQ(mic_->streams().size(), 1u) << "one device for any number of concurrent starts";
    // Even numbers start and odd ones stop, so whether the pipeline is running afterwards depends
    // on timing. The extra stop after the joins brings it to a known state.
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&, i] { app_->call(i % 2 ? "vad_native_stop" : "vad_native_start"); });
    for (auto& t : ts) t.join();
    app_->call("vad_native_stop");
    EXPECT_EQ(status()["is_running"], false);
    EXPECT_EQ(mic_->live_streams(), 0u);
    // A handle left behind here would mean a stop that did not take over and finish its thread.
    EXPECT_FALSE(state_->pipeline_thread.lock_ignoring_poison()->has_value());
    // Running again after the storm still works end to end.
    ASSERT_EQ(app_->call("vad_native_start").text, "true");
    EXPECT_EQ(mic_->live_streams(), 1u);
    app_->call("vad_native_stop");
}

// The worker on its own: output choice and the error texts.
class Worker : public ::testing::Test {
protected:
    // No commands are declared because the tests call the worker function directly; the app is
    // there to collect its events.
    std::unique_ptr<testing::TestApp> app_ = std::make_unique<testing::TestApp>(fw::CommandTable{});
    // One frame's worth of audio, 20 ms at 16 kHz.
    std::vector<float> samples_ = std::vector<float>(320, 0.25f);
};

// Only the exact mode "polished" selects the processed text; "Polished" and an empty mode act like
// raw. A processed text that is missing or null falls back to the plain text. Values of the wrong
// type and a reply that is not an object give empty strings, not an error, and of a repeated key
// the last value counts.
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
        // A new app for each case, so the event list starts empty.
        app_ = std::make_unique<testing::TestApp>(fw::CommandTable{});
        VadConfig cfg;
        cfg.output_mode = c.mode;
        cfg.api_url = mock.base() + "/t";
        // Runs on this thread and returns after its last event, so no waiting is needed. 1234
        // comes back as the timestamp and 77 as the duration.
        vd::transcription_worker(app_->app(), samples_, cfg, 1234, 77, {});
        auto ev = app_->events();
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].first, "vad:transcribing");
        EXPECT_EQ(ev[0].second, R"({"timestamp":1234})");
        EXPECT_EQ(ev[1].first, "vad:transcription-result");
        EXPECT_EQ(ev[1].second, R"({"duration_ms":77,)" + c.event) << c.mode << " " << c.body;
    }
}

// Covers the three kinds of failure: a reply that cannot be parsed, an HTTP error status and a
// request that could not be sent. Each must give one error event and one log record with the same
// text.
TEST_F(Worker, ErrorTable) {
    MockServer mock([](const RawRequest& r) {
        if (r.path == "/empty") return RawReply{reply_bytes(200, "")};
        // Announces 50 bytes but sends 4, so the body ends in the middle of a key.
        if (r.path == "/cut") return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"te"};
        return RawReply{reply_bytes(401, "Unauthorized", "text/plain")};
    });
    // The bare port is used to build an address without a scheme, which the client must refuse.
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
    // The first three cases reach the mock. A line break in the key, a missing scheme and an empty
    // address must fail before a connection is made.
    int expected_connections = 3;
    for (const auto& c : cases) {
        app_ = std::make_unique<testing::TestApp>(fw::CommandTable{});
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
        // Some cases list just the fixed start of the message, because the rest is the detail of
        // the underlying error.
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].level, fw::log::Level::Error);
        EXPECT_EQ(recs[0].message, "[VadNative] Whisper error: " + err);
    }
    EXPECT_EQ(mock.connections(), expected_connections);
}

// The language part is sent even when blank, while prompt and hotwords disappear when they are not
// set, which leaves four parts. The authorization header is sent without a key as well.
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

TEST(VadConfigEnv, FallbacksOnlyForUnsetOrInvalidValues) {
    struct Case {
        std::optional<std::string> url, key;
        std::string want_url, want_key;
    };
    // An unset variable takes the default, but one set to an empty string is kept as it is. The
    // last case holds bytes that are not valid UTF-8, 0xff and a lone lead byte 0xc3, and these
    // are treated as unset.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "https://default/api/v1/voice/transcribe", ""},
        {"http://127.0.0.1:9/x", "k", "http://127.0.0.1:9/x", "k"},
        {"", "", "", ""},
        {std::string("\xff"), std::string("\xc3"), "https://default/api/v1/voice/transcribe", ""},
    };
    for (const auto& c : cases) {
        // The lookup is passed in as a function, so the test does not depend on or change the real
        // process environment.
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
