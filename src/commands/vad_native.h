#pragma once
// Push-to-talk dictation: the capture callback feeds a ring, the pipeline thread frames it at
// 16 kHz into one segment per start, and a task of the app's runtime uploads each segment.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/shared_state.h"
#include "framework/app.h"
#include "framework/command.h"
#include "framework/guarded.h"
#include "framework/paths.h"
#include "platform/audio/device.h"
#include "platform/audio/levels.h"
#include "platform/audio/resampler.h"
#include "platform/audio/ring.h"
#include "utils/http.h"

namespace corvanta::commands {

struct VadStatus {
    bool is_running = false;
    bool is_speech = false;
    float current_probability = 0.0f;
    uint32_t speech_segments_count = 0;
    float audio_level = 0.0f;
};
CORVANTA_RECORD(VadStatus, is_running, is_speech, current_probability, speech_segments_count, audio_level)

struct VadConfig {
    std::string language = "en";
    std::string prompt;
    std::string hotwords;
    std::string output_mode = "raw";
    std::string api_url;
    std::string api_key;
    std::string whisper_model = "base.en";
    uint64_t silence_threshold_ms = 0;
    bool use_local = false;
};

// WHISPER_API_URL, then WHISPER_API_KEY: an unset or non-UTF-8 value falls back (to
// default_api_url, to empty); a value set to empty text stays empty.
VadConfig make_vad_config(const fw::EnvFn& env, const std::string& default_api_url);

namespace vad_detail {
// Holds a segment's outcome until every earlier segment's is out: a slow first upload cannot
// land after, and so over, the text of a later press. Each ticket is delivered or dropped once.
class ResultOrder {
public:
    uint64_t take_ticket();
    // Sends the event now, or once the earlier tickets are settled.
    void deliver(fw::App& app, uint64_t ticket, std::string event, fw::Json payload);
    // The ticket's segment sends nothing; later ones need not wait for it.
    void drop(fw::App& app, uint64_t ticket);

private:
    void settle(fw::App& app, uint64_t ticket, std::optional<std::pair<std::string, fw::Json>> outcome);
    std::mutex m_;
    uint64_t next_ticket_ = 0, next_out_ = 0;
    std::map<uint64_t, std::optional<std::pair<std::string, fw::Json>>> waiting_;
};

}  // namespace vad_detail

struct VadState {
    VadState() = default;
    VadState(const VadState&) = delete;
    VadState& operator=(const VadState&) = delete;
    ~VadState();  // stops a running pipeline: its thread uses the app

    std::shared_ptr<fw::Guarded<VadStatus>> status = std::make_shared<fw::Guarded<VadStatus>>();
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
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

fw::Result<bool> vad_native_start(fw::App& app, std::optional<std::string> authToken,
                                  std::optional<std::string> language, std::optional<std::string> prompt,
                                  std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                  VadState& state);
bool vad_native_stop(VadState& state);
// Try again for a segment the pipeline kept: its WAV bytes as they are, to the pipeline's
// service with its options and token (a given authToken replaces the stored one, as at a
// start); answers output, processed_text and text, and deletes the file. Only files of the
// kept folder are sent.
fw::Result<fw::Json> vad_native_retry(fw::App& app, std::string filePath, std::optional<std::string> authToken,
                                      VadState& state);
fw::Result<VadStatus> vad_native_status(VadState& state);
fw::Result<bool> vad_configure(std::optional<std::string> language, std::optional<std::string> prompt,
                               std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                               std::optional<std::string> whisperModel, std::optional<uint64_t> silenceThresholdMs,
                               std::optional<bool> useLocal, VadState& state);

// Stops a running pipeline and waits for its thread; also used by the hotkey handler.
void stop_vad_pipeline(VadState& state);

fw::Result<bool> vad_set_mode(bool enabled, ShortcutState& shortcuts);

// Events of the voice pipeline.
inline constexpr const char* kVadReadyEvent = "vad:ready";                           // {"model"}
inline constexpr const char* kSpeechStartEvent = "vad:speech-start";
inline constexpr const char* kSpeechEndEvent = "vad:speech-end";
inline constexpr const char* kTranscribingEvent = "vad:transcribing";                // {"timestamp"}
inline constexpr const char* kTranscriptionResultEvent = "vad:transcription-result";
inline constexpr const char* kTranscriptionErrorEvent = "vad:transcription-error";  // {"error"}

void declare_vad_native(fw::CommandTable& t);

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
// The segment's own conversion: negatives scaled by 32768, the rest by 32767, truncated.
int16_t segment_pcm16(float x);
// A 16 kHz mono 16-bit WAV image, or an error when the sizes cannot be described.
fw::Result<std::string> segment_wav(const std::vector<float>& samples);
fw::Result<std::pair<std::string, std::string>> transcribe_samples(const std::vector<float>& samples,
                                                                   const VadConfig& config, http::Limits limits);
fw::Result<std::pair<std::string, std::string>> transcribe_wav(std::string wav, const VadConfig& config,
                                                               http::Limits limits);
// Writes the segment as a 16 kHz WAV into the data folder's "dictation" folder (mode 0700),
// readable by the user only; answers its path.
fw::Result<std::filesystem::path> keep_segment(const fw::App& app, const std::vector<float>& samples,
                                               uint64_t timestamp);
// keep_segment, with the outcome in the log.
void keep_and_log(const fw::App& app, const std::vector<float>& samples, uint64_t timestamp);

// Uploads one segment; a failed one is kept. The outcome event goes through `order` under
// `ticket` when given, else at once.
void transcription_worker(fw::App& app, std::vector<float> samples, VadConfig config, uint64_t timestamp,
                          uint64_t duration_ms, http::Limits limits, ResultOrder* order = nullptr,
                          uint64_t ticket = 0);
}  // namespace vad_detail

}  // namespace corvanta::commands
