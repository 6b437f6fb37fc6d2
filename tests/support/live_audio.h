#pragma once
// Real audio through the private PulseAudio session: "vmic" (the default source) hears what is
// played into "micfeed"; "speaker" is the default sink. What the live audio tests share.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/audio_feedback.h"
#include "commands/native_audio.h"
#include "commands/system_audio.h"
#include "platform/audio/device.h"
#include "support/audio_app.h"
#include "support/command_output.h"
#include "support/test_app.h"

extern char** environ;

namespace audio_test {

using namespace std::chrono_literals;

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

inline fs::path make_sine(const fs::path& dir, int freq, int seconds) {
    auto p = dir / ("sine" + std::to_string(freq) + ".wav");
    Child sox({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", p.string(), "synth", std::to_string(seconds), "sine",
               std::to_string(freq), "vol", "0.5"});
    EXPECT_EQ(sox.wait(), 0);
    return p;
}

// The strongest frequency between lo and hi (1 Hz steps), by Goertzel.
inline double peak_frequency(const std::vector<float>& x, double rate, double lo, double hi) {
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

inline fw::CommandTable table() { return audio_table(); }

inline TestAppOptions options(const fs::path& temp,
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
inline double loudest_tone(const std::vector<float>& heard) {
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
inline double heard_seconds(const std::vector<float>& heard) {
    auto loud = [](float v) { return std::fabs(v) > 1e-3f; };
    auto first = std::find_if(heard.begin(), heard.end(), loud);
    if (first == heard.end()) return 0;
    auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
    return (last - first) / 48000.0;
}

// Whether the server lists this process's playback stream as corked (other tests may play).
inline bool feedback_stream_corked() {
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

}  // namespace audio_test
