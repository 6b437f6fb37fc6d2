// The feedback-tone commands over the fake device layer.
#include <gtest/gtest.h>

#include "commands/audio_feedback.h"
#include "platform/audio/microphone.h"
#include "framework/log.h"
#include "support/audio_app.h"
#include "support/log_capture.h"

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
using audio_test::audio_table;
using corvanta::testing::LogCapture;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;

namespace {

// The service logs under this target, while the [Setup] lines come under plain corvanta_app_lib.
const std::string kFeedbackTarget = "corvanta_app_lib::commands::audio_feedback";

}  // namespace

namespace {
// A service over one fake speaker. The speaker has to be the host's default output before create
// runs, because create looks it up and opens its stream there. If create fails, the failure is
// recorded and service stays null.
struct Feedback {
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<audio::FakeDevice> spk;
    std::shared_ptr<cmd::AudioFeedbackService> service;
    Feedback(uint32_t rate, uint16_t channels) {
        spk = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(rate, channels));
        host->set_default_output(spk);
        auto s = cmd::AudioFeedbackService::create(host);
        EXPECT_TRUE(s.ok()) << s.error();
        if (s) service = s.value();
    }
    // Copies the state under the mutex that the stream also needs for filling a buffer, so the
    // lock is held no longer than the copy takes.
    cmd::ToneState tone() {
        std::lock_guard<std::mutex> l(service->tone_state()->m);
        return service->tone_state()->tone;
    }
};
}  // namespace

TEST(AudioFeedback, ToneZeroFramesAt48kHz) {
    Feedback fb(48000, 1);
    ASSERT_TRUE(fb.service->start_beep_tone(0).ok());
    // The tone lasts 0.15 s, 7200 frames at 48 kHz; the 100 frames beyond it show what follows the
    // end.
    auto out = fb.spk->last_stream()->pull(7300);
    ASSERT_TRUE(out);
    const auto& v = *out;
    EXPECT_EQ(v[0], 0.0f);
    float peak = 0;
    // The fade-in rises in a straight line over 480 samples (10 ms), so sample 240 may reach at
    // most 0.1618 * 240 / 480 = 0.0809. The 1e-7 leaves room for float rounding.
    for (size_t i = 0; i < 480; ++i) EXPECT_LE(std::fabs(v[i]), 0.1618f * i / 480 + 1e-7f) << i;
    for (size_t i = 480; i <= 4800; ++i) peak = std::max(peak, std::fabs(v[i]));
    EXPECT_NEAR(peak, 0.1618f, 1e-4);
    // The fade-out covers the last 2400 samples (50 ms) and is bounded by what is left of the
    // tone: sample 6000 has 1200 to go, so again at most 0.0809.
    for (size_t i = 4801; i < 7200; ++i) EXPECT_LE(std::fabs(v[i]), 0.1618f * (7200 - i) / 2400 + 1e-7f) << i;
    // The fade reaches zero at the first sample after the tone, not at its last one, which still
    // carries 1/2400 of the full level.
    EXPECT_NE(v[7199], 0.0f);
    EXPECT_LE(std::fabs(v[7199]), 0.1618f / 2400);
    for (size_t i = 7200; i < v.size(); ++i) ASSERT_EQ(v[i], 0.0f) << i;
    auto t = fb.tone();
    EXPECT_FALSE(t.active);
    // The count stops at the tone's length although 7300 frames were pulled.
    EXPECT_EQ(t.current_sample, 7200u);
    // The oscillator runs at 432 Hz: 0.15 s holds 64.8 periods, so 129 or 130 sign changes.
    int crossings = 0;
    // Zero counts as not negative, so a sample of exactly 0 on the way from one sign to the other
    // adds no second change.
    for (size_t i = 1; i < 7200; ++i) crossings += (v[i - 1] < 0) != (v[i] < 0);
    EXPECT_NEAR(crossings, 130, 1);
}

TEST(AudioFeedback, LengthsPerToneAndRate) {
    // Lengths are rate times duration: at 44100 Hz, 0.15 s is 6615 and 0.2 s is 8820, with fades
    // of 10 ms (441) and 50 ms (2205). They count frames, so the two channels used here do not
    // double them.
    struct Case {
        uint32_t rate;
        uint8_t tone;
        uint64_t total, fade_in, fade_out;
    } cases[] = {
        {48000, 0, 7200, 480, 2400}, {48000, 1, 7200, 480, 2400}, {48000, 2, 9600, 480, 2400},
        {44100, 0, 6615, 441, 2205}, {44100, 2, 8820, 441, 2205},
    };
    for (auto c : cases) {
        Feedback fb(c.rate, 2);
        ASSERT_TRUE(fb.service->start_beep_tone(c.tone).ok());
        auto t = fb.tone();
        EXPECT_EQ(t.total_samples, c.total) << c.rate << " tone " << int(c.tone);
        EXPECT_EQ(t.fade_in_samples, c.fade_in);
        EXPECT_EQ(t.fade_out_samples, c.fade_out);
    }
}

TEST(AudioFeedback, StereoFramesCarryOneValueAndABusyLockGivesSilence) {
    Feedback fb(48000, 2);
    ASSERT_TRUE(fb.service->start_beep_tone(1).ok());
    auto first = fb.spk->last_stream()->pull(1001);  // 500 frames and a half
    ASSERT_TRUE(first);
    for (size_t i = 0; i + 1 < 1000; i += 2) ASSERT_EQ((*first)[i], (*first)[i + 1]);
    EXPECT_NE((*first)[1000], 12345.0f);
    {
        // The lock is released only after pull returns, so a stream that waited for it would hang
        // here. It has to give up at once and fill the buffer with zeros.
        std::lock_guard<std::mutex> l(fb.service->tone_state()->m);
        auto busy = fb.spk->last_stream()->pull(64);
        ASSERT_TRUE(busy);
        EXPECT_EQ(*busy, std::vector<float>(64, 0.0f));
    }
    // The 1001 samples began 501 frames, and the half frame counts as a whole one. The silent pull
    // did not move the position, so the tone is delayed by it and loses nothing.
    EXPECT_EQ(fb.tone().current_sample, 501u);
    // A new tone cuts the running one and starts again from phase 0.
    ASSERT_TRUE(fb.service->start_beep_tone(2).ok());
    auto t = fb.tone();
    EXPECT_EQ(t.current_sample, 0u);
    EXPECT_EQ(t.phase, 0.0f);
    EXPECT_EQ(t.total_samples, 9600u);
}

TEST(AudioFeedback, PlayBeepMapsTheTypeExactly) {
    // step is the phase advance per frame, 2 pi times the pitch over the rate: 432 Hz gives about
    // 2714.336 / 48000 and 639 Hz about 4014.955 / 48000. Only the exact lower-case "completion"
    // and "release" have tones of their own here; other spellings, the empty string and "press"
    // share one.
    struct Case {
        const char* type;
        uint64_t total;  // at 48 kHz
        float step;
    } cases[] = {{"completion", 9600, 4014.9556f / 48000}, {"release", 7200, 3317.5220f / 48000},
                 {"Release", 7200, 2714.3362f / 48000},   {"COMPLETION", 7200, 2714.3362f / 48000},
                 {"", 7200, 2714.3362f / 48000},          {"press", 7200, 2714.3362f / 48000}};
    Feedback fb(48000, 2);
    TestAppOptions opts;
    auto svc = fb.service;
    // The app is given the fixture's own service, so fb.tone() shows what the command has just
    // started.
    opts.setup = [svc](fw::App& a) { a.manage<cmd::AudioFeedbackService>(svc); };
    TestApp app(audio_table(), std::move(opts));
    // Nothing is pulled between the calls, so each beep also replaces one that is still active.
    for (auto c : cases) {
        auto r = app.call("play_beep", fw::dump(fw::Json{{"beepType", c.type}}));
        EXPECT_EQ(r.text, "null");
        auto t = fb.tone();
        EXPECT_EQ(t.total_samples, c.total) << c.type;
        EXPECT_FLOAT_EQ(t.phase_step, c.step) << c.type;
    }
    EXPECT_FALSE(app.call("play_beep").ok);  // beepType is required
}

TEST(AudioFeedback, ConstructionFailuresAndTheSetupStep) {
    // Each case makes another step of create fail: reading the config, finding the device to be an
    // input, building the stream, starting it. inject edits the spec before the device is made
    // from it.
    struct Case {
        void (*inject)(audio::FakeDeviceSpec&);
        const char* want;
    } cases[] = {
        {[](audio::FakeDeviceSpec& s) { s.default_config = fw::Error("gone"); }, "Failed to get output config: gone"},
        {[](audio::FakeDeviceSpec& s) { s.kind = audio::DeviceKind::Input; }, "Failed to get output config: The device is not an output device"},
        {[](audio::FakeDeviceSpec& s) { s.build_error = "refused"; }, "Failed to build output stream: refused"},
        {[](audio::FakeDeviceSpec& s) { s.play_error = "busy"; }, "Failed to start output stream: busy"},
    };
    for (auto c : cases) {
        auto host = std::make_shared<audio::FakeHost>();
        auto spec = audio::FakeDeviceSpec::output(48000, 2);
        c.inject(spec);
        auto dev = std::make_shared<audio::FakeDevice>(spec);
        host->set_default_output(dev);
        auto s = cmd::AudioFeedbackService::create(host);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.want);
        // When starting fails the stream has already been built, so create must let go of it on
        // its way out.
        EXPECT_EQ(dev->live_streams(), 0u);
    }

    // Capture begins before either app is made, because the lines checked below are written during
    // their setup.
    LogCapture logs;
    auto empty = std::make_shared<audio::FakeHost>();
    TestAppOptions opts;
    // A host without an output makes setup log the error and carry on: the app still starts, no
    // service is managed, and play_beep then fails on the missing state.
    opts.setup = [empty](fw::App& a) { cmd::setup_audio_feedback(a, empty); };
    TestApp app(audio_table(), std::move(opts));
    EXPECT_TRUE(logs.has(fw::log::Level::Error, "corvanta_app_lib",
                         "[Setup] Failed to initialize AudioFeedbackService: No audio output device found"));
    EXPECT_EQ(app.app().try_state<cmd::AudioFeedbackService>(), nullptr);
    EXPECT_EQ(app.call("play_beep", R"({"beepType":"release"})").text,
              "command `play_beep`: state `state` is not managed");

    auto host = std::make_shared<audio::FakeHost>();
    auto spk = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(44100, 2));
    host->set_default_output(spk);
    TestAppOptions ok;
    ok.setup = [host](fw::App& a) { cmd::setup_audio_feedback(a, host); };
    TestApp app2(audio_table(), std::move(ok));
    EXPECT_TRUE(logs.has(fw::log::Level::Info, "corvanta_app_lib", "[Setup] AudioFeedbackService initialized"));
    for (const char* line : {"[AudioFeedback] Using output device: Fake speaker", "[AudioFeedback] Output: 44100Hz, 2 channels",
                             "[AudioFeedback] Keep-alive output stream started"})
        EXPECT_TRUE(logs.has(fw::log::Level::Info, kFeedbackTarget, line)) << line;
    EXPECT_EQ(app2.call("play_beep", R"({"beepType":"x"})").text, "null");
}

// A dead stream plays nothing, and a tone asked of it says what to do; the stream's own words
// go to the log only.
TEST(AudioFeedback, AfterAStreamErrorTonesSayTheyCannotPlay) {
    LogCapture logs;
    Feedback fb(48000, 2);
    TestAppOptions opts;
    auto svc = fb.service;
    opts.setup = [svc](fw::App& a) { a.manage<cmd::AudioFeedbackService>(svc); };
    TestApp app(audio_table(), std::move(opts));
    EXPECT_EQ(app.call("play_beep", R"({"beepType":"completion"})").text, "null");
    fb.spk->last_stream()->fail("Connection to the sound server was lost");
    // Waits for the line, which need not be there yet when fail returns.
    EXPECT_TRUE(logs.eventually_has(fw::log::Level::Error, kFeedbackTarget,
                                    "[AudioFeedback] Stream error: Connection to the sound server was lost"));
    // The service is asked directly first and then through the command, since both have to give
    // the same advice and neither may repeat the stream's own message.
    auto r = fb.service->start_beep_tone(0);
    ASSERT_FALSE(r.ok());
    const std::string said = audio::sound_failure(audio::SoundFailure::OutputStopped);
    EXPECT_EQ(r.error(), said);
    for (const char* type : {"press", "release", "completion"}) {
        auto beep = app.call("play_beep", fw::dump(fw::Json{{"beepType", type}}));
        EXPECT_FALSE(beep.ok) << type;
        EXPECT_EQ(beep.text, said) << type;
    }
    // The failed stream yields no buffer, and the tones asked for since have not opened a second
    // one.
    EXPECT_FALSE(fb.spk->last_stream()->pull(16));
    EXPECT_EQ(fb.spk->streams().size(), 1u) << "nothing reopens";
}

TEST(AudioFeedback, UnreadableDeviceNameIsUnknown) {
    LogCapture logs;
    auto host = std::make_shared<audio::FakeHost>();
    auto spec = audio::FakeDeviceSpec::output(48000, 2);
    // The name is used for a log line only, so a device without one must still give a working
    // service.
    spec.name.reset();
    host->set_default_output(std::make_shared<audio::FakeDevice>(spec));
    ASSERT_TRUE(cmd::AudioFeedbackService::create(host).ok());
    EXPECT_TRUE(logs.has(fw::log::Level::Info, kFeedbackTarget, "[AudioFeedback] Using output device: unknown"));
}
