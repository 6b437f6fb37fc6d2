#pragma once
// System-audio capture: a managed loopback capture of the default output device whose level
// follows every buffer, permission stubs, and unmanaged captures that send every buffer to the
// interface as "system-audio-frame".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/codec.h"
#include "framework/guarded.h"
#include "platform/audio/device.h"

namespace corvanta::commands {

struct CaptureStatus {
    bool is_capturing = false;
    uint32_t sample_rate = 0;
    float audio_level = 0.0f;
};

struct SystemAudioStatus {
    bool is_capturing = false;
    std::string source = "wasapi_loopback";
    uint32_t sample_rate = 0;
    float audio_level = 0.0f;
    bool permission_granted = true;
};
CORVANTA_RECORD(SystemAudioStatus, is_capturing, source, sample_rate, audio_level, permission_granted)

class FrameCaptures;
struct FrameSink;

struct SystemAudioState {
    explicit SystemAudioState(std::shared_ptr<audio::Host> h);
    ~SystemAudioState();  // closes every stream, frame captures included, and stops their events
    SystemAudioState(const SystemAudioState&) = delete;
    SystemAudioState& operator=(const SystemAudioState&) = delete;

    std::shared_ptr<fw::Guarded<CaptureStatus>> status = std::make_shared<fw::Guarded<CaptureStatus>>();
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);

    // Beyond the status record: the device layer and the streams this state owns.
    std::shared_ptr<audio::Host> host;
    std::mutex lifecycle;  // one start or stop at a time, so concurrent starts open one stream
    std::unique_ptr<audio::Stream> loopback;  // under `lifecycle`
    std::shared_ptr<FrameSink> loopback_sink;  // under `lifecycle`: where its end is said
    std::shared_ptr<FrameCaptures> frames;

    // Closes the streams of capture_system_audio now (they otherwise live as long as this state).
    void close_frame_captures();
};

std::shared_ptr<SystemAudioState> make_system_audio_state(std::shared_ptr<audio::Host> host = audio::default_host());

// Events of the loopback capture.
inline constexpr const char* kSystemAudioFrameEvent = "system-audio-frame";  // {"channels", "sample_rate", "samples", ...}
inline constexpr const char* kSystemAudioStartedEvent = "system-audio:started";  // {"sample_rate", "source"}
// {}, or {"error"} when the stream ended under the capture
inline constexpr const char* kSystemAudioStoppedEvent = "system-audio:stopped";

void declare_system_audio(fw::CommandTable& t);

}  // namespace corvanta::commands
