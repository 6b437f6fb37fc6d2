#pragma once
// Feedback tones: a keep-alive output stream that writes silence between tones and rests after
// a quiet spell (connected, costing nothing), and a small tone generator shared with its callback. The hotkey handler plays a tone with
//   if (auto fb = app.try_state<AudioFeedbackService>()) (void)fb->start_beep_tone(flag ? 1 : 0);
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/result.h"
#include "platform/audio/device.h"

namespace corvanta::commands {

struct ToneState {
    explicit ToneState(float rate);
    uint64_t total_samples = 0;
    uint64_t fade_in_samples = 0;
    uint64_t fade_out_samples = 0;
    uint64_t current_sample = 0;
    float sample_rate = 0.0f;
    float phase = 0.0f;
    float phase_step = 0.0f;
    bool active = false;
};

// Nothing throws while this lock is held, so it cannot be left poisoned; the output callback
// only ever tries it.
struct SharedToneState {
    explicit SharedToneState(float rate) : tone(rate) {}
    std::mutex m;
    ToneState tone;
};

class AudioFeedbackService {
public:
    // How long the stream plays silence after start or after a tone before it rests.
    static constexpr std::chrono::milliseconds kQuietSpell{5000};

    // Opens and starts the keep-alive stream on the default output device, or the error text.
    static fw::Result<std::shared_ptr<AudioFeedbackService>> create(
        std::shared_ptr<audio::Host> host = audio::default_host(), std::chrono::milliseconds quiet = kQuietSpell);

    // Tone 0 (432 Hz), 1 (528 Hz) or 2 (639 Hz); returns at once, the stream renders it. Once
    // the stream has failed nothing can play: the stream's error text, as the host gave it.
    fw::Result<void> start_beep_tone(uint8_t tone);

    const std::shared_ptr<SharedToneState>& tone_state() const { return tone_; }

    // The stream's error, set by its error callback; empty while it plays.
    struct Fault {
        std::mutex m;
        std::string error;
    };

private:
    AudioFeedbackService(std::unique_ptr<audio::Stream> s, std::shared_ptr<SharedToneState> t,
                         std::shared_ptr<Fault> f)
        : stream_(std::move(s)), tone_(std::move(t)), fault_(std::move(f)) {}
    std::unique_ptr<audio::Stream> stream_;
    std::shared_ptr<SharedToneState> tone_;
    std::shared_ptr<Fault> fault_;
};

// The setup hook's step: constructs the service and registers it only when it started, logging
// "[Setup] AudioFeedbackService initialized" or the failure line under the root target.
bool setup_audio_feedback(fw::App& app, std::shared_ptr<audio::Host> host = audio::default_host(),
                          std::chrono::milliseconds quiet = AudioFeedbackService::kQuietSpell);

void declare_audio_feedback(fw::CommandTable& t);

}  // namespace corvanta::commands
