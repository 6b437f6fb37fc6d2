#pragma once
// The native microphone recorder: capture -> ring -> processing thread (16 kHz resampling,
// 16-bit WAV) and the four native-audio commands. The hotkey handler drives the same recorder:
//   auto rs = app.try_state<RecorderState>();
//   auto lock = rs->recorder->lock();            // held for the whole start or stop
//   if (lock) auto r = start_recording(**lock, app);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "framework/app.h"
#include "framework/codec.h"
#include "framework/guarded.h"
#include "platform/audio/device.h"

namespace corvanta::commands {

// The largest recording read back: the recorder itself stops only at the WAV format's 4 GiB,
// more than the page can take as base64 text, so this is two hours of its 16 kHz mono with room
// (2 h 19 min).
inline constexpr size_t kMaxRecordingFile = size_t(256) << 20;

// What a recording's processing thread leaves for the stop; read only after the thread ended.
struct RecordingOutcome {
    std::optional<std::string> write_error;
    uint64_t data_bytes = 0;
};

// A recording's stream ending under it: set by the capture thread, seen by the processing
// thread, which then finishes the file and says so itself.
struct StreamCut {
    audio::StreamEnd end;
    std::atomic<bool> reported{false};  // the processing thread emits the stop itself
};

struct NativeAudioRecorder {
    explicit NativeAudioRecorder(std::shared_ptr<audio::Host> h) : host(std::move(h)) {}
    NativeAudioRecorder(const NativeAudioRecorder&) = delete;
    NativeAudioRecorder& operator=(const NativeAudioRecorder&) = delete;
    ~NativeAudioRecorder();  // ends a running recording (stream and thread) without events

    std::shared_ptr<audio::Host> host;
    std::unique_ptr<audio::Stream> stream;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::filesystem::path> last_output_path;
    std::optional<std::chrono::steady_clock::time_point> start_time;
    std::shared_ptr<fw::Guarded<float>> level = std::make_shared<fw::Guarded<float>>(0.0f);
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::optional<std::thread> process_handle;
    std::shared_ptr<RecordingOutcome> outcome;
    std::shared_ptr<StreamCut> cut;
    uint32_t sample_rate = 0;
    uint16_t channels = 1;
    bool is_recording = false;
};

// The managed state: one shared, mutex-guarded recorder.
struct RecorderState {
    std::shared_ptr<fw::Guarded<NativeAudioRecorder>> recorder;
};

// The idle recorder for the setup hook.
std::shared_ptr<RecorderState> make_recorder_state(std::shared_ptr<audio::Host> host = audio::default_host());

// Both run with the recorder's lock held by the caller, for the whole call.
fw::Result<void> start_recording(NativeAudioRecorder& recorder, fw::App& app);
// The finished file's path (idle: the last one, or an empty path).
fw::Result<std::filesystem::path> stop_recording(NativeAudioRecorder& recorder, fw::App& app);
// Whether a recording runs; one whose stream ended (and that said so) is put to rest first.
bool recording_now(NativeAudioRecorder& recorder);

struct NativeAudioStatus {
    bool recording = false;
    uint64_t duration_ms = 0;
    float rms = 0.0f;
};
CORVANTA_RECORD(NativeAudioStatus, recording, duration_ms, rms)

// Events of a recording.
inline constexpr const char* kRecordingStartedEvent = "recording-started";
// {"durationMs": the file's length, "filePath"; "error": why, when the stream ended under it}
inline constexpr const char* kRecordingStoppedEvent = "recording-stopped";

void declare_native_audio(fw::CommandTable& t);

}  // namespace corvanta::commands
