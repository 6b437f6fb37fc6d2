// The recorder on real audio through the private PulseAudio session.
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
namespace fw = corvanta::fw;
namespace fs = std::filesystem;
using corvanta::testing::TestApp;
using corvanta::testing::eventually;
using namespace std::chrono_literals;
using audio_test::TempDir;
using audio_test::Child;
using audio_test::le32;
using audio_test::Listener;
using audio_test::make_sine;
using audio_test::options;
using audio_test::peak_frequency;
using audio_test::read_all;
using audio_test::table;
using audio_test::TinyDisk;

TEST(LiveAudio, RecorderWritesThe1kHzToneAt16kHz) {
    TempDir dir;
    auto sine = make_sine(dir.path, 1000, 6);
    corvanta::testing::LogCapture logs;
    TestApp app(table(), options(dir.path));
    // A player with a short queue underruns on a busy machine, and the gaps it leaves in the
    // tone move its peak; a second of queue rides out the load (the recorder logs its own losses).
    Child player({"paplay", "-d", "micfeed", "--latency-msec=1000", sine.string()});
    ASSERT_TRUE(player.ok());
    Listener warm(audio::default_host()->default_input_device());
    ASSERT_TRUE(warm.wait_for(4800));
    ASSERT_EQ(app.call("native_audio_start").text, "true");
    std::this_thread::sleep_for(2s);
    auto stop = app.call("native_audio_stop");
    ASSERT_TRUE(stop.ok) << stop.text;
    auto path = fw::Json::parse(stop.text).get<std::string>();
    auto b = audio_test::read_all(path);
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(b[22], 1);                                     // mono
    EXPECT_EQ(b[24] | b[25] << 8, 16000);                    // 16 kHz
    std::vector<float> x;
    for (size_t i = 44; i + 1 < b.size(); i += 2) x.push_back(int16_t(b[i] | b[i + 1] << 8) / 32768.0f);
    EXPECT_NEAR(peak_frequency(x, 16000, 200, 4000), 1000, 3);
    EXPECT_EQ(logs.count_containing("samples lost"), 0u);
    auto stopped = fw::Json::parse(app.events().back().second);
    // The length said is the file's own.
    EXPECT_EQ(stopped["durationMs"].get<uint64_t>(), x.size() / 16);
}

TEST(LiveAudio, ARecordingCutShortByAFullDiskKeepsAContiguousSweep) {
    TempDir dir;
    auto sweep = dir.path / "sweep.wav";
    Child sox({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", sweep.string(), "synth", "8", "sine", "300:3500",
               "vol", "0.5"});
    ASSERT_EQ(sox.wait(), 0);
    audio_test::TinyDisk disk(96 * 1024);  // about 3 s at 16 kHz
    corvanta::testing::LogCapture logs;
    TestApp app(table(), options(disk.path));
    // A player with a short queue underruns on a busy machine: the sweep then stalls, and that
    // looks like a loss. A second of queue rides out the load; the recorder's own losses are logged.
    Child player({"paplay", "-d", "micfeed", "--latency-msec=1000", sweep.string()});
    ASSERT_TRUE(player.ok());
    Listener warm(audio::default_host()->default_input_device());
    ASSERT_TRUE(warm.wait_for(4800));
    ASSERT_EQ(app.call("native_audio_start").text, "true");
    std::this_thread::sleep_for(5s);
    auto stop = app.call("native_audio_stop");
    ASSERT_FALSE(stop.ok);
    EXPECT_EQ(stop.text.rfind("Recording cut short: ", 0), 0u) << stop.text;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(disk.path)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(stop.text.find("s are kept in " + files[0].string()), std::string::npos) << stop.text;
    EXPECT_EQ(logs.count_containing("[ProcessThread] Failed to write the recording: "), 1u);
    EXPECT_EQ(logs.count_containing("samples lost"), 0u);
    auto b = audio_test::read_all(files[0]);
    ASSERT_GT(b.size(), 44u + 2 * 16000);
    EXPECT_EQ(audio_test::le32(b, 40), b.size() - 44);
    std::vector<float> x;
    for (size_t i = 44; i + 1 < b.size(); i += 2) x.push_back(int16_t(b[i] | b[i + 1] << 8) / 32768.0f);
    // The sweep rises 400 Hz a second: 40 Hz from one 100 ms window to the next. A splice of
    // even a tenth of a second would show as a step of twice that or more.
    double last = 0;
    for (size_t at = 0; at + 1600 <= x.size(); at += 1600) {
        double f = peak_frequency(std::vector<float>(x.begin() + at, x.begin() + at + 1600), 16000, 200, 4000);
        if (at > 0) {
            EXPECT_GT(f - last, 15) << "at " << at / 16000.0 << " s";
            EXPECT_LT(f - last, 70) << "at " << at / 16000.0 << " s";
        }
        last = f;
    }
    // With room again, the next recording works.
    fs::remove(files[0]);
    disk.grow();
    ASSERT_EQ(app.call("native_audio_start").text, "true");
    std::this_thread::sleep_for(500ms);
    auto again = app.call("native_audio_stop");
    EXPECT_TRUE(again.ok) << again.text;
}
