// Feedback tones on real audio through the private PulseAudio session.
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

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
using corvanta::testing::TestApp;
using corvanta::testing::eventually;
using namespace std::chrono_literals;
using audio_test::TempDir;
using audio_test::feedback_stream_corked;
using audio_test::heard_seconds;
using audio_test::Listener;
using audio_test::loudest_tone;
using audio_test::options;
using audio_test::table;

TEST(LiveAudio, BeepIsHeardAt432HzOnTheSpeakerMonitor) {
    TempDir dir;
    TestApp app(table(), options(dir.path));
    ASSERT_NE(app.app().try_state<cmd::AudioFeedbackService>(), nullptr) << "no feedback service";
    Listener monitor(audio::default_host()->default_output_device());
    ASSERT_TRUE(monitor.wait_for(4800));
    EXPECT_EQ(app.call("play_beep", R"({"beepType":"press"})").text, "null");
    ASSERT_TRUE(monitor.wait_for(monitor.size() + 48000));
    monitor.stream.reset();
    EXPECT_NEAR(loudest_tone(monitor.left), 432, 5);
}

// After a quiet spell the stream rests (corked, so it costs nothing); a tone wakes it and is
// heard whole, and the stream rests again after it.
TEST(LiveAudio, AToneWakesTheRestingFeedbackStream) {
    TempDir dir;
    TestApp app(table(), options(dir.path, 200ms));
    ASSERT_NE(app.app().try_state<cmd::AudioFeedbackService>(), nullptr) << "no feedback service";
    EXPECT_TRUE(eventually([] { return feedback_stream_corked(); }, 5s)) << "the stream never rested";
    Listener monitor(audio::default_host()->default_output_device());
    ASSERT_TRUE(monitor.wait_for(4800));
    EXPECT_EQ(app.call("play_beep", R"({"beepType":"completion"})").text, "null");
    // A whole second, as for the beep: a tone that starts late on a busy machine is still heard whole.
    ASSERT_TRUE(monitor.wait_for(monitor.size() + 48000));
    monitor.stream.reset();
    // A stream that rests again too soon cuts the 0.2 s tone to a click, whose pitch is anyone's
    // guess. The monitor may miss the tone's first few ms: waking makes the server rewrite what it
    // had already mixed ahead, and the monitor cannot take back what it delivered of that.
    double heard = heard_seconds(monitor.left);
    EXPECT_GT(heard, 0.15);
    EXPECT_LT(heard, 0.21);
    EXPECT_NEAR(loudest_tone(monitor.left), 639, 5);
    EXPECT_TRUE(eventually([] { return feedback_stream_corked(); }, 5s)) << "no rest after the tone";
}

// The rest after a tone waits for the whole quiet spell it was given, heard after the tone: a
// spell a second longer rests a second later, and never sooner than the tone and the spell.
TEST(LiveAudio, TheFeedbackStreamRestsOnlyOnceItsQuietSpellHasBeenHeard) {
    constexpr auto kTone = 200ms;  // the completion tone
    auto rest_after_tone = [](std::chrono::milliseconds quiet) -> std::optional<std::chrono::milliseconds> {
        TempDir dir;
        TestApp app(table(), options(dir.path, quiet));
        if (!app.app().try_state<cmd::AudioFeedbackService>()) return std::nullopt;
        if (!eventually([] { return feedback_stream_corked(); }, 10s)) return std::nullopt;
        const auto woken = std::chrono::steady_clock::now();
        if (app.call("play_beep", R"({"beepType":"completion"})").text != "null") return std::nullopt;
        if (!eventually([] { return !feedback_stream_corked(); }, 2s)) return std::nullopt;
        if (!eventually([] { return feedback_stream_corked(); }, 10s)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - woken);
    };
    const auto shorter = rest_after_tone(500ms), longer = rest_after_tone(1500ms);
    ASSERT_TRUE(shorter && longer) << "the stream did not rest, wake with the tone and rest again";
    // The server may take back a few ms of the tone's start when it wakes.
    EXPECT_GE(*shorter, kTone + 500ms - 50ms);
    EXPECT_NEAR(double((*longer - *shorter).count()), 1000.0, 400.0)
        << "rested " << shorter->count() << " ms and " << longer->count() << " ms after the tone";
}
