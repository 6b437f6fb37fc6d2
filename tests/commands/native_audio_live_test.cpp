// Real audio through the private PulseAudio session: "vmic" (the default source) hears what is
// played into "micfeed"; "speaker" is the default sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/audio_feedback.h"
#include "commands/native_audio.h"
#include "commands/system_audio.h"
#include "support/test_app.h"
#include "support/audio_support.h"
#include "support/command_output.h"
#include "support/eventually.h"
#include "support/log_capture.h"

extern char** environ;

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
namespace fs = std::filesystem;
using corvanta::testing::TestApp;
using corvanta::testing::TestAppOptions;
using corvanta::testing::eventually;
using namespace std::chrono_literals;
using audio_test::TempDir;

namespace {

// A child process ended (by its id) when the test is done with it.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return pid_ > 0; }
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
};

fs::path make_sine(const fs::path& dir, int freq, int seconds) {
    auto p = dir / ("sine" + std::to_string(freq) + ".wav");
    Child sox({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", p.string(), "synth", std::to_string(seconds), "sine",
               std::to_string(freq), "vol", "0.5"});
    EXPECT_EQ(sox.wait(), 0);
    return p;
}

// The strongest frequency between lo and hi (1 Hz steps), by Goertzel.
double peak_frequency(const std::vector<float>& x, double rate, double lo, double hi) {
    double best = 0, best_f = 0;
    for (double f = lo; f <= hi; f += 1) {
        double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (float v : x) {
            double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double p = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (p > best) best = p, best_f = f;
    }
    return best_f;
}

// Collects the left channel of a capture. A virtual source renegotiates its latency when its
// first client connects and delivers nothing for about a second; waiting for data covers that.
struct Listener {
    std::mutex m;
    std::vector<float> left;
    std::unique_ptr<audio::Stream> stream;
    explicit Listener(const std::shared_ptr<audio::Device>& dev) {
        auto s = dev->build_input_stream(
            {2, 48000},
            [this](const float* x, size_t n) {
                std::lock_guard<std::mutex> l(m);
                for (size_t i = 0; i + 1 < n; i += 2) left.push_back(x[i]);
            },
            nullptr);
        EXPECT_TRUE(s.ok()) << s.error();
        if (!s) return;
        stream = std::move(s.value());
        EXPECT_TRUE(stream->play().ok());
    }
    size_t size() {
        std::lock_guard<std::mutex> l(m);
        return left.size();
    }
    bool wait_for(size_t n) {
        for (int i = 0; i < 500 && size() < n; ++i) std::this_thread::sleep_for(10ms);
        return size() >= n;
    }
};

fw::CommandTable table() {
    fw::CommandTable t;
    cmd::declare_native_audio(t);
    cmd::declare_system_audio(t);
    cmd::declare_audio_feedback(t);
    return t;
}

TestAppOptions options(const fs::path& temp,
                       std::chrono::milliseconds quiet = cmd::AudioFeedbackService::kQuietSpell) {
    TestAppOptions opts;
    opts.env = corvanta::testing::process_env_with({{"TMPDIR", temp.string()}});
    opts.setup = [quiet](fw::App& a) {
        a.manage<cmd::RecorderState>(cmd::make_recorder_state());
        a.manage<cmd::SystemAudioState>(cmd::make_system_audio_state());
        cmd::setup_audio_feedback(a, audio::default_host(), quiet);
    };
    return opts;
}

// The strongest frequency of the loudest 0.1 s of what the monitor heard; 0 for silence.
double loudest_tone(const std::vector<float>& heard) {
    size_t best = 0;
    double best_e = -1;
    for (size_t i = 0; i + 4800 <= heard.size(); i += 480) {
        double e = 0;
        for (size_t j = i; j < i + 4800; ++j) e += heard[j] * heard[j];
        if (e > best_e) best_e = e, best = i;
    }
    if (best_e <= 0) return 0;
    std::vector<float> tone(heard.begin() + best, heard.begin() + best + 4800);
    return peak_frequency(tone, 48000, 300, 700);
}

// From the first to the last sample of what the monitor heard that is not near silence.
double heard_seconds(const std::vector<float>& heard) {
    auto loud = [](float v) { return std::fabs(v) > 1e-3f; };
    auto first = std::find_if(heard.begin(), heard.end(), loud);
    if (first == heard.end()) return 0;
    auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
    return (last - first) / 48000.0;
}

// Whether the server lists this process's playback stream as corked (other tests may play).
bool feedback_stream_corked() {
    auto out = corvanta::testing::command_output("pactl list sink-inputs");
    const std::string mine = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    for (size_t at = out.find("Sink Input #"); at != std::string::npos;) {
        size_t next = out.find("Sink Input #", at + 1);
        auto block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (block.find(mine) != std::string::npos) return block.find("Corked: yes") != std::string::npos;
        at = next;
    }
    return false;
}

}  // namespace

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
    double wall_ms = stopped["durationMs"].get<double>();
    EXPECT_NEAR(x.size() / 16.0, wall_ms, 100);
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
    for (int i = 0; i < 100 && level <= 0.01; ++i) {
        std::this_thread::sleep_for(50ms);
        auto s = fw::Json::parse(app.call("system_audio_status").text);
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
    app.app().try_state<cmd::SystemAudioState>()->close_frame_captures();
}
