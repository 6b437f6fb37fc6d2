// The system-audio commands over the fake device layer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/system_audio.h"
#include "framework/log.h"
#include "support/audio_app.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace audio = corvanta::audio;
namespace fw = corvanta::fw;
using namespace std::chrono_literals;
using audio_test::AudioApp;
using corvanta::testing::LogCapture;

namespace {

// Drives the system-audio commands over a fake speaker whose spec can be altered and whose streams
// are fed or failed by hand. Two kinds of capture are covered: system_audio_start keeps a single
// loopback stream with a stored status and level, while capture_system_audio opens another stream
// on each call and sends the samples out as events. Tests compare the command's answer with the
// device's streams, the events and the log, so a change to one of these usually shows up against
// the others. This constant is the log target those checks match.
const std::string kSystemTarget = "corvanta_app_lib::commands::system_audio";

}  // namespace

// Follows one loopback from idle through a start, a repeated start, several levels and two stops.
TEST(SystemAudio, LoopbackStatusTransitions) {
    AudioApp a;
    LogCapture logs;
    auto spk = a.speaker(48000, 2);
    auto spec = spk->spec();
    // Each entry gives channels, lowest rate and highest rate. The expected 96000 is the top of
    // the two-channel range, not the speaker's 48000 default.
    spec.supported = std::vector<audio::SupportedConfig>{{2, 44100, 96000}, {1, 8000, 8000}};
    spk->set(spec);
    const std::string idle0 = R"({"is_capturing":false,"source":"wasapi_loopback","sample_rate":0,"audio_level":0.0,"permission_granted":true})";
    EXPECT_EQ(a.call("system_audio_status").text, idle0);

    auto start = a.call("system_audio_start");
    EXPECT_EQ(start.text, R"({"is_capturing":true,"source":"wasapi_loopback","sample_rate":96000,"audio_level":0.0,"permission_granted":true})");
    auto stream = spk->last_stream();
    EXPECT_TRUE(stream->loopback());
    EXPECT_EQ(stream->config().channels, 2);
    EXPECT_EQ(stream->config().sample_rate, 96000u);
    EXPECT_EQ(a.events_named("system-audio:started"), (std::vector<std::string>{R"({"sample_rate":96000,"source":"wasapi_loopback"})"}));
    EXPECT_TRUE(logs.has(fw::log::Level::Info, kSystemTarget, "[SystemAudio] WASAPI loopback started at 96000Hz"));

    // The samples sum to zero, so a level of 0.5 shows that it is built from magnitudes and that
    // opposite signs do not cancel.
    ASSERT_TRUE(stream->feed({0.5f, -0.5f, 0.5f, -0.5f}));
    EXPECT_EQ(fw::Json::parse(a.call("system_audio_status").text)["audio_level"], 0.5);
    // A second start only answers the stored status.
    auto again = a.call("system_audio_start");
    EXPECT_EQ(fw::Json::parse(again.text)["audio_level"], 0.5);
    EXPECT_EQ(spk->streams().size(), 1u);
    EXPECT_EQ(a.events_named("system-audio:started").size(), 1u);
    // An empty buffer has nothing to average; the level must fall to 0.0 rather than keep the old
    // 0.5 or become NaN.
    ASSERT_TRUE(stream->feed({}));
    EXPECT_EQ(fw::Json::parse(a.call("system_audio_status").text)["audio_level"], 0.0);
    // One NaN sample makes the level NaN, which JSON cannot hold, so the status carries null.
    ASSERT_TRUE(stream->feed({0.5f, NAN}));
    EXPECT_TRUE(fw::Json::parse(a.call("system_audio_status").text)["audio_level"].is_null());

    EXPECT_EQ(a.call("system_audio_stop").text, "true");
    EXPECT_TRUE(stream->dropped());
    EXPECT_TRUE(a.system->stop_flag->load());
    // The stop resets the level but keeps the last rate: 96000 here, against 0 before the first
    // start.
    EXPECT_EQ(a.call("system_audio_status").text, R"({"is_capturing":false,"source":"wasapi_loopback","sample_rate":96000,"audio_level":0.0,"permission_granted":true})");
    EXPECT_EQ(a.call("system_audio_stop").text, "true");  // idle: still an event and a line
    EXPECT_EQ(a.events_named("system-audio:stopped"), (std::vector<std::string>{"{}", "{}"}));
    EXPECT_EQ(logs.count("[SystemAudio] Capture stopped"), 2u);

    EXPECT_EQ(a.call("system_audio_check_permission").text, "true");
    EXPECT_EQ(a.call("system_audio_request_permission").text, "true");
}

// The loopback's stream ends under the capture: idle at once, the page told why, once;
// and the next start opens a new stream.
TEST(SystemAudio, AStreamThatEndsStopsTheCapture) {
    AudioApp a;
    LogCapture logs;
    auto spk = a.speaker(48000, 2);
    ASSERT_TRUE(a.call("system_audio_start").ok);
    ASSERT_TRUE(spk->last_stream()->feed({0.5f, -0.5f}));
    spk->last_stream()->fail("The sound server stopped");
    // The stopped event may arrive after fail() returns, so the test polls for it before comparing
    // the list.
    ASSERT_TRUE(corvanta::testing::eventually([&] { return !a.events_named("system-audio:stopped").empty(); }));
    EXPECT_EQ(a.events_named("system-audio:stopped"), (std::vector<std::string>{R"({"error":"The sound server stopped"})"}));
    auto idle = fw::Json::parse(a.call("system_audio_status").text);
    EXPECT_EQ(idle["is_capturing"], false);
    EXPECT_EQ(idle["audio_level"], 0.0);
    EXPECT_TRUE(logs.has(fw::log::Level::Error, kSystemTarget, "[SystemAudio] WASAPI error: The sound server stopped"));

    ASSERT_TRUE(a.call("system_audio_start").ok);
    EXPECT_EQ(spk->streams().size(), 2u);
    // The ended stream must be released by now, so that the new capture does not hold two.
    EXPECT_TRUE(spk->streams()[0]->dropped());
    ASSERT_TRUE(a.call("system_audio_stop").ok);
    // An ended stream reports its error and a requested stop sends an empty object. Exactly two
    // entries also show that the failure was not reported again.
    EXPECT_EQ(a.events_named("system-audio:stopped"),
              (std::vector<std::string>{R"({"error":"The sound server stopped"})", "{}"}));
}

// Each row breaks one step of opening a stream: listing or reading configs, choosing one,
// building, or playing. A device of the input kind ends with the same message as an empty config
// list. Every row gets a new app, so no state carries over.
TEST(SystemAudio, StartAndCaptureFailures) {
    struct Case {
        const char* command;
        void (*inject)(audio::FakeDeviceSpec&);
        const char* want;
    } cases[] = {
        {"system_audio_start", [](audio::FakeDeviceSpec& s) { s.supported = fw::Result<std::vector<audio::SupportedConfig>>(fw::Error("denied")); }, "No loopback support: denied"},
        {"system_audio_start", [](audio::FakeDeviceSpec& s) { s.supported = std::vector<audio::SupportedConfig>{}; }, "No loopback config"},
        {"system_audio_start", [](audio::FakeDeviceSpec& s) { s.kind = audio::DeviceKind::Input; }, "No loopback config"},
        {"system_audio_start", [](audio::FakeDeviceSpec& s) { s.build_error = "refused"; }, "Failed to build loopback: refused"},
        {"system_audio_start", [](audio::FakeDeviceSpec& s) { s.play_error = "busy"; }, "Failed to start loopback: busy"},
        {"capture_system_audio", [](audio::FakeDeviceSpec& s) { s.default_config = fw::Error("gone"); }, "Failed to get output config: gone"},
        {"capture_system_audio", [](audio::FakeDeviceSpec& s) { s.build_error = "refused"; }, "Failed to build input stream: refused"},
        {"capture_system_audio", [](audio::FakeDeviceSpec& s) { s.play_error = "busy"; }, "Failed to start stream: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        AudioApp a;
        auto spk = a.speaker(48000, 2);
        auto spec = spk->spec();
        c.inject(spec);
        spk->set(spec);
        auto r = a.call(c.command);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.want);
        // This matters most for the play errors, where a stream has already been built and must be
        // released again.
        EXPECT_EQ(spk->live_streams(), 0u);
        EXPECT_FALSE(fw::Json::parse(a.call("system_audio_status").text)["is_capturing"].get<bool>());
        EXPECT_TRUE(a.app->events().empty());
    }
    // No speaker is added here, so there is no default output device, and the two commands word
    // that differently.
    AudioApp none;
    EXPECT_EQ(none.call("system_audio_start").text, "No output device for loopback");
    EXPECT_EQ(none.call("capture_system_audio").text, "No audio output device found");
}

TEST(SystemAudio, FrameEventsFromEveryCaptureUntilTheStateCloses) {
    AudioApp a;
    auto spk = a.speaker(44100, 2);
    EXPECT_EQ(a.call("capture_system_audio").text, R"("System audio capture started on output device at 44100Hz")");
    EXPECT_EQ(a.call("capture_system_audio").text, R"("System audio capture started on output device at 44100Hz")");
    ASSERT_EQ(spk->live_streams(), 2u);
    // NaN and infinity become null in the event. The 0.1f appears as 0.10000000149011612 because
    // the float is widened to a double before it is printed.
    ASSERT_TRUE(spk->streams()[0]->feed({0.25f, 0.1f, NAN, -INFINITY}));
    ASSERT_TRUE(spk->streams()[1]->feed({1.0f, 0.0f}));
    ASSERT_TRUE(a.app->wait_event("system-audio-frame", 2));
    auto frames = a.events_named("system-audio-frame");
    auto f0 = fw::Json::parse(frames[0]);
    // rfind with position 0 only tests the prefix, which leaves out the timestamp that changes
    // from run to run.
    EXPECT_EQ(frames[0].rfind(R"({"channels":2,"sample_rate":44100,"samples":[0.25,0.10000000149011612,null,null],"timestamp":)", 0), 0u) << frames[0];
    // The timestamp is in milliseconds since the Unix epoch, so the tolerance is one minute.
    EXPECT_NEAR(f0["timestamp"].get<double>(),
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count(),
                60000);
    EXPECT_EQ(fw::Json::parse(frames[1])["samples"], fw::Json::parse("[1.0,0.0]"));
    EXPECT_EQ(a.events_named("system-audio:started").size(), 0u);

    a.system->close_frame_captures();
    EXPECT_EQ(spk->live_streams(), 0u);
    // A closed stream refuses further samples, so no more frames can come from it.
    EXPECT_FALSE(spk->streams()[0]->feed({0.5f, 0.5f}));
}

TEST(SystemAudio, TeardownClosesEveryStream) {
    std::shared_ptr<audio::FakeDevice> spk;
    {
        AudioApp a;
        spk = a.speaker(48000, 2);
        ASSERT_TRUE(a.call("capture_system_audio").ok);
        ASSERT_TRUE(a.call("system_audio_start").ok);
        // Drops the test's own reference to the state. Both streams stay live, so something in the
        // app still holds them, and it is the app's teardown that has to close them.
        a.system.reset();
        ASSERT_EQ(spk->live_streams(), 2u);
    }
    EXPECT_EQ(spk->live_streams(), 0u);
}

namespace {
// Opening the device takes a while, as a real one does, so concurrent starts overlap.
class SlowHost : public audio::Host {
public:
    explicit SlowHost(std::shared_ptr<audio::Host> h) : h_(std::move(h)) {}
    std::shared_ptr<audio::Device> default_input_device() override { return h_->default_input_device(); }
    std::shared_ptr<audio::Device> default_output_device() override {
        std::this_thread::sleep_for(50ms);
        return h_->default_output_device();
    }

private:
    std::shared_ptr<audio::Host> h_;
};
}  // namespace

// All four callers must be told that a capture is running, yet only one may open the device and
// announce it. Checking for idle and opening the stream must therefore act as one step.
TEST(SystemAudio, ConcurrentStartsOpenOneStream) {
    AudioApp a;
    auto spk = a.speaker(48000, 2);
    // The host is replaced before any thread starts, so the threads only ever see the slow one.
    a.system->host = std::make_shared<SlowHost>(a.host);
    std::vector<std::thread> threads;
    // Sized in advance so that each thread writes its own element; growing the vector from the
    // threads would be a data race.
    std::vector<corvanta::testing::CallResult> results(4);
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = a.call("system_audio_start"); });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_TRUE(fw::Json::parse(r.text)["is_capturing"].get<bool>()) << r.text;
    EXPECT_EQ(spk->streams().size(), 1u);
    EXPECT_EQ(a.events_named("system-audio:started").size(), 1u);
}

// ---- feedback tones ----
