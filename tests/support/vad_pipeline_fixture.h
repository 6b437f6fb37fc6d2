/*
 * Builds a test app around a voice state that listens to a fake microphone, and gives tests ways
 * to feed it sound and read back what came out. build() has to come first, since the helpers use
 * the app, microphone and mock it makes; feed_frames() and play() also need a stream already
 * opened on the microphone. Samples go from that stream into the pipeline, a finished segment goes
 * to the mock as an upload, and progress shows in the app's events. The pipeline takes frames in
 * its own time, so the helpers poll the reported audio level before they return.
 */
#pragma once
// A voice pipeline over a fake microphone, its uploads going to a loopback mock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/shared_state.h"
#include "commands/vad_native.h"
#include "support/fake_audio.h"
#include "support/http_mock.h"
#include "support/speech_wav.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace corvanta::testing {

class VadPipelineTest : public ::testing::Test {
protected:
    // `real`: a device layer to use instead of the fake one.
    void build(uint32_t rate, uint16_t channels, std::string reply = R"({"text":"hello","processed_text":"Hello!"})",
               std::shared_ptr<audio::Host> real = nullptr) {
        reply_ = reply;
        // The responder reads reply_ at each request, so a test can change it between uploads.
        mock_ = std::make_unique<MockServer>([this](const RawRequest&) { return RawReply{reply_bytes(200, reply_)}; });
        host_ = std::make_shared<audio::FakeHost>();
        mic_ = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(rate, channels));
        host_->set_default_input(mic_);
        commands::VadConfig cfg;
        cfg.api_url = mock_->base() + "/api/v1/voice/transcribe";
        // With `real` given, the fake microphone still exists but the state is not connected to
        // it.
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
        using namespace std::chrono_literals;
        // Workers hold the app: let each report before it goes.
        auto count = [&](const char* name) {
            int n = 0;
            for (auto& e : app_->events()) n += e.first == name;
            return n;
        };
        // Ends once results and errors together have caught up with the transcriptions begun, or
        // after about 10 s. A test that never called build() has no app and skips the loop.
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
    // The first event of that name wins; empty when there is none.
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
        const size_t n = commands::vad_detail::frame_input_samples(cfg.sample_rate);
        // Rising values give neighbouring frames different levels: three frames carry 0.05, 0.10
        // and 0.15, so a level of 0.15 can only come from the third.
        for (int f = 0; f < frames; ++f)
            ASSERT_TRUE(s->feed(std::vector<float>(n * cfg.channels, 0.05f * float(f + 1))));
        const std::vector<float> last(n, 0.05f * float(frames));
        wait_level(commands::vad_detail::rms(last.data(), n));
    }
    // The device-rate level of the frame taken last.
    void wait_level(float level) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 2000 && std::fabs(status()["audio_level"].get<float>() - level) > 1e-6f; ++i)
            std::this_thread::sleep_for(1ms);
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_NEAR(status()["audio_level"].get<float>(), level, 1e-6f);
    }
    // Plays `mono` on every channel of the microphone, then one silent frame whose level tells
    // that everything before it was taken.
    void play(const std::vector<float>& mono) {
        auto s = mic_->last_stream();
        const auto cfg = s->config();
        std::vector<float> x;
        // Channels are interleaved: {a, b} on a stereo device becomes a, a, b, b.
        for (float v : mono) x.insert(x.end(), cfg.channels, v);
        x.resize(x.size() + commands::vad_detail::frame_input_samples(cfg.sample_rate) * cfg.channels, 0.0f);
        ASSERT_TRUE(s->feed(x));
        // Silence at the start of `mono` also reads as level zero, so wait for speech before
        // looking for the closing silent frame.
        ASSERT_TRUE(app_->wait_event("vad:speech-start"));
        wait_level(0.0f);
    }
    // The segment as the service got it.
    std::vector<float> uploaded() {
        EXPECT_TRUE(app_->wait_event("vad:transcription-result"));
        const std::string wav = testing::parse_form(mock_->requests().at(0))[0].data;
        std::vector<float> x;
        // Samples start after the 44 header bytes, two bytes each: 16384 becomes 0.5 and -32768
        // becomes -1.0.
        for (size_t at = 44; at + 1 < wav.size(); at += 2) x.push_back(le16s(wav, at) / 32768.0f);
        return x;
    }

    // Members go in reverse order: the app first, then the mock whose responder reads reply_, and
    // the folder last.
    testing::TempDir data_;
    std::string reply_;
    std::unique_ptr<MockServer> mock_;
    std::shared_ptr<audio::FakeHost> host_;
    std::shared_ptr<audio::FakeDevice> mic_;
    std::shared_ptr<commands::VadState> state_;
    std::shared_ptr<commands::ShortcutState> shortcuts_;
    std::unique_ptr<testing::TestApp> app_;
};

}  // namespace corvanta::testing
