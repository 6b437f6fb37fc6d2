#pragma once
// The push-to-talk pipeline: the capture callback feeds a ring, and the pipeline thread frames
// it at 16 kHz into one segment per start, handed to the upload at the stop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/dictation_upload.h"
#include "framework/app.h"
#include "framework/command.h"
#include "framework/guarded.h"
#include "platform/audio/device.h"
#include "platform/audio/levels.h"
#include "platform/audio/resampler.h"

namespace corvanta::commands {

struct VadStatus {
    bool is_running = false;
    bool is_speech = false;
    float current_probability = 0.0f;
    uint32_t speech_segments_count = 0;
    float audio_level = 0.0f;
};
CORVANTA_RECORD(VadStatus, is_running, is_speech, current_probability, speech_segments_count, audio_level)

inline constexpr const char* kVadReadyEvent = "vad:ready";  // {"model"}
inline constexpr const char* kSpeechStartEvent = "vad:speech-start";
inline constexpr const char* kSpeechEndEvent = "vad:speech-end";
// {"reason": "shortcut"}, or {"error", "reason": "stream"} when the microphone's stream ended
inline constexpr const char* kVadStoppedEvent = "vad:stopped";

struct VadState {
    VadState() = default;
    VadState(const VadState&) = delete;
    VadState& operator=(const VadState&) = delete;
    ~VadState();  // stops a running pipeline: its thread uses the app

    std::shared_ptr<fw::Guarded<VadStatus>> status = std::make_shared<fw::Guarded<VadStatus>>();
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    // Set when the last run ended with its stream, not by a stop: the hotkey's next press starts.
    std::shared_ptr<std::atomic<bool>> ended_by_stream = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<fw::Guarded<VadConfig>> config = std::make_shared<fw::Guarded<VadConfig>>();
    fw::Guarded<std::unique_ptr<audio::Stream>> input_stream;
    fw::Guarded<std::optional<std::thread>> pipeline_thread;
    // Start and stop run one at a time, so two starts never open two devices and a stop never
    // slips between a start's device opening and its bookkeeping. The pipeline thread never
    // takes it.
    std::mutex lifecycle;
    std::shared_ptr<audio::Host> host;  // null: the system's host, taken at the first start
    // Segments' outcomes reach the page in the order of their presses.
    std::shared_ptr<vad_detail::ResultOrder> order = std::make_shared<vad_detail::ResultOrder>();
};
std::shared_ptr<VadState> make_vad_state(VadConfig config, std::shared_ptr<audio::Host> host = nullptr);

// Opens the default microphone and starts the pipeline thread; true at once when running
// already. The caller holds state.lifecycle.
fw::Result<bool> start_vad_pipeline(fw::App& app, VadState& state);
// Stops a running pipeline and waits for its thread; also used by the hotkey handler.
void stop_vad_pipeline(VadState& state);

namespace vad_detail {
// Device samples per 20 ms frame: 320 at 16 kHz, else ceil(320 / (16000 / rate)).
size_t frame_input_samples(uint32_t rate);
// The device's stream as one 16 kHz stream: one resampler run across frames, its start-up
// delay dropped so that output sample i is the sound at i / 16000 s, and what it holds back
// flushed at the end, so the segment holds the samples that went in, counted at 16 kHz.
class SegmentConverter {
public:
    // `frame_input` device samples go in per push.
    static fw::Result<SegmentConverter> create(uint32_t rate, size_t frame_input);
    // Appends the 16 kHz samples of one frame of device samples.
    void push(const float* in, size_t k, std::vector<float>& segment);
    // Appends the rest: `r` (fewer than a frame) last device samples, then what the resampler
    // holds back, up to the device samples pushed, counted at 16 kHz.
    void finish(const float* rest, size_t r, std::vector<float>& segment);

private:
    SegmentConverter(std::unique_ptr<audio::FftResampler> r, uint32_t rate, size_t chunk);
    void take(size_t produced, std::vector<float>& segment, uint64_t limit);
    std::unique_ptr<audio::FftResampler> resampler_;
    std::vector<float> out_;
    uint32_t rate_;
    size_t chunk_;
    size_t skip_;            // start-up delay still to drop
    uint64_t in_ = 0, emitted_ = 0;
};
using audio::rms;
}  // namespace vad_detail

}  // namespace corvanta::commands
