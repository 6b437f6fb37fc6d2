// System-audio capture on real audio through the private PulseAudio session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "commands/audio_feedback.h"
#include "commands/native_audio.h"
#include "commands/system_audio.h"
#include "support/audio_support.h"
#include "support/eventually.h"
#include "support/live_audio.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
using corvanta::testing::TestApp;
using corvanta::testing::eventually;
using namespace std::chrono_literals;
using audio_test::TempDir;
using audio_test::Child;
using audio_test::make_sine;
using audio_test::options;
using audio_test::table;

// Runs both system-audio captures against the real output device. The first test plays a sine
// through paplay and polls the status until the level rises; the second only needs frame events to
// arrive, whatever they hold.
TEST(LiveAudio, LoopbackLevelRisesWhileSomethingPlays) {
    TempDir dir;
    auto sine = make_sine(dir.path, 440, 6);
    TestApp app(table(), options(dir.path));
    auto start = app.call("system_audio_start");
    ASSERT_TRUE(start.ok) << start.text;
    EXPECT_EQ(fw::Json::parse(start.text)["sample_rate"], 48000);
    Child player({"paplay", "-d", "speaker", "--latency-msec=10", sine.string()});
    ASSERT_TRUE(player.ok());
    double level = 0;
    // Polls for up to 100 rounds of 50 ms, about five seconds, and leaves early once the level
    // passes 0.01, since the player needs time to start.
    for (int i = 0; i < 100 && level <= 0.01; ++i) {
        std::this_thread::sleep_for(50ms);
        auto s = fw::Json::parse(app.call("system_audio_status").text);
        // The level can be null in the JSON, and get<double> would throw on that, so null counts
        // as 0 and polling goes on.
        level = s["audio_level"].is_null() ? 0 : s["audio_level"].get<double>();
    }
    EXPECT_GT(level, 0.01);
    EXPECT_EQ(app.call("system_audio_stop").text, "true");
}

TEST(LiveAudio, FrameCaptureDeliversEvents) {
    TempDir dir;
    TestApp app(table(), options(dir.path));
    auto r = app.call("capture_system_audio");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"("System audio capture started on output device at 48000Hz")");
    ASSERT_TRUE(app.wait_event("system-audio-frame", 3));
    // Frame captures are closed through the state, separately from the loopback that
    // system_audio_stop ends.
    app.app().try_state<cmd::SystemAudioState>()->close_frame_captures();
}
