/*
 * Plays short faded sine tones through an output stream that is opened once and kept.
 * start_beep_tone writes the parameters of the chosen tone into the shared tone state; the output
 * callback computes the samples from that state and writes zeros once the tone has run out. A
 * stream failure is recorded in a separate Fault under its own lock, and from then on
 * start_beep_tone refuses. create must succeed before setup_audio_feedback registers the service.
 */
#include "commands/audio_feedback.h"

#include <cmath>
#include <limits>

#include "framework/log.h"
#include "platform/audio/microphone.h"

namespace corvanta::commands {
namespace {

namespace log = fw::log;

// Said when the device layer cannot tell why there is no output device.
constexpr const char* kNoOutputDevice = "No audio output device found";

constexpr float kTwoPi = 6.2831855f;
constexpr float kAmplitude = 0.1618f;
// Logged when the stream failed without a text of its own.
constexpr const char* kStreamStopped = "The sound output stopped";

struct Tone {
    float omega;     // rad/s
    float duration;  // s
};
// The index is the tone number that start_beep_tone takes.
constexpr Tone kTones[] = {
    {kTwoPi * 432.0f, 0.15f},
    {kTwoPi * 528.0f, 0.15f},
    {kTwoPi * 639.0f, 0.20f},
};

const log::ModuleTarget target("audio_feedback");

// Float to unsigned with truncation, saturating at both ends.
uint64_t to_frames(float x) {
    // The negated test also catches NaN, whose conversion to an integer would be undefined.
    if (!(x > 0.0f)) return 0;
    if (x >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

// Yields one sample and advances the tone. At 48000 Hz tone 0 lasts 7200 samples, rises over the
// first 480 and falls over the last 2400: sample 240 has gain 240 / 480 = 0.5, and sample 6000 has
// (7200 - 6000) / 2400 = 0.5.
float next_value(ToneState& t) {
    if (!t.active) return 0.0f;
    if (t.current_sample >= t.total_samples) {
        t.active = false;
        return 0.0f;
    }
    // A fade of zero samples never enters its branch, so neither division can be by zero.
    float e = 1.0f;
    if (t.current_sample < t.fade_in_samples)
        e = static_cast<float>(t.current_sample) / static_cast<float>(t.fade_in_samples);
    else if (t.total_samples - t.current_sample < t.fade_out_samples)
        e = static_cast<float>(t.total_samples - t.current_sample) / static_cast<float>(t.fade_out_samples);
    float v = std::sin(t.phase) * e * kAmplitude;
    // Wrapping keeps the phase small, where a float still resolves the step; an ever-growing sum
    // would lose precision and drift in pitch.
    t.phase = std::fmod(t.phase + t.phase_step, kTwoPi);
    ++t.current_sample;
    return v;
}

// Runs on the output thread: never waits for the lock; a busy lock means one silent buffer.
void feedback_output_callback(SharedToneState& shared, uint16_t channels, float* out, size_t n) {
    std::unique_lock<std::mutex> l(shared.m, std::try_to_lock);
    if (!l.owns_lock()) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    // With a step of 0 the loop below would not advance.
    size_t step = channels ? channels : 1;
    for (size_t i = 0; i < n; i += step) {
        float v = next_value(shared.tone);
        // Each channel of a frame gets the same value; the test against n covers a last frame cut
        // short.
        for (size_t c = i; c < i + step && c < n; ++c) out[c] = v;
    }
}

void feedback_error_callback(AudioFeedbackService::Fault& fault, const std::string& error) {
    {
        std::lock_guard<std::mutex> l(fault.m);
        // The first error is kept. An empty text is replaced, because an empty Fault error means
        // that the stream has not failed.
        if (fault.error.empty()) fault.error = error.empty() ? kStreamStopped : error;
    }
    audio::hand_off([error] { log::error(target(), "[AudioFeedback] Stream error: " + error); });
}

}  // namespace

ToneState::ToneState(float rate)
    : fade_in_samples(to_frames(0.01f * rate)), fade_out_samples(to_frames(0.05f * rate)), sample_rate(rate) {}

fw::Result<std::shared_ptr<AudioFeedbackService>> AudioFeedbackService::create(std::shared_ptr<audio::Host> host,
                                                                               std::chrono::milliseconds quiet) {
    auto opened = audio::open_default(host, audio::DeviceKind::Output, kNoOutputDevice, "Failed to get output config: ",
                                      [](const audio::Device& d) {
                                          auto name = d.name();
                                          log::info(target(), "[AudioFeedback] Using output device: " +
                                                                  (name ? *name : std::string("unknown")));
                                      });
    if (!opened) return std::move(opened).take_error();
    auto& [device, config] = opened.value();
    float rate = static_cast<float>(config.sample_rate);
    uint16_t channels = config.channels;
    log::info(target(), "[AudioFeedback] Output: " + std::to_string(config.sample_rate) + "Hz, " +
                            std::to_string(channels) + " channels");
    // The rate must be known here, as the fade lengths are fixed from it. Each callback holds its
    // own shared pointer, so the state it uses lives as long as the callback does.
    auto tone = std::make_shared<SharedToneState>(rate);
    auto fault = std::make_shared<Fault>();
    auto stream = device->build_output_stream(
        config, [tone, channels](float* out, size_t n) { feedback_output_callback(*tone, channels, out, n); },
        [fault](const std::string& e) { feedback_error_callback(*fault, e); });
    if (!stream) return fw::Error("Failed to build output stream: " + stream.error());
    (*stream)->rest_after(quiet);
    if (auto p = (*stream)->play(); !p) return fw::Error("Failed to start output stream: " + p.error());
    log::info(target(), "[AudioFeedback] Keep-alive output stream started");
    return std::shared_ptr<AudioFeedbackService>(
        new AudioFeedbackService(std::move(stream.value()), tone, std::move(fault)));
}

fw::Result<void> AudioFeedbackService::start_beep_tone(uint8_t tone) {
    {
        std::lock_guard<std::mutex> l(fault_->m);
        // The stream's own words are in the log; a person reads what to do.
        if (!fault_->error.empty()) return fw::Error(audio::sound_failure(audio::SoundFailure::OutputStopped));
    }
    // Numbers from 3 up fall back to tone 0.
    const Tone& t = kTones[tone < 3 ? tone : 0];
    {
        // A tone still sounding is replaced from its first sample. The lock is released before the
        // refill, because a callback that finds it busy writes silence.
        std::lock_guard<std::mutex> l(tone_->m);
        auto& s = tone_->tone;
        s.phase_step = t.omega / s.sample_rate;
        s.total_samples = to_frames(s.sample_rate * t.duration);
        s.current_sample = 0;
        s.phase = 0.0f;
        s.active = true;
    }
    // The queued silence would delay the tone by the whole buffer: write over it now (this also
    // wakes a resting stream).
    stream_->refill_now();
    return fw::Ok();
}

bool setup_audio_feedback(fw::App& app, std::shared_ptr<audio::Host> host, std::chrono::milliseconds quiet) {
    auto service = AudioFeedbackService::create(std::move(host), quiet);
    if (!service) {
        log::error(log::kRootTarget, "[Setup] Failed to initialize AudioFeedbackService: " + service.error());
        return false;
    }
    app.manage<AudioFeedbackService>(std::move(service.value()), "AudioFeedbackService");
    log::info(log::kRootTarget, "[Setup] AudioFeedbackService initialized");
    return true;
}

namespace {

fw::Result<void> play_beep(std::string beep_type, AudioFeedbackService& state) {
    // Any text other than "completion" (639 Hz) and "release" (528 Hz) gets the 432 Hz tone and no
    // error.
    uint8_t tone = beep_type == "completion" ? 2 : beep_type == "release" ? 1 : 0;
    return state.start_beep_tone(tone);
}

}  // namespace

void declare_audio_feedback(fw::CommandTable& t) {
    t.add("play_beep", play_beep, fw::arg<std::string>("beepType"), fw::state<AudioFeedbackService>("state"));
}

}  // namespace corvanta::commands
