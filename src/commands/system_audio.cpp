/*
 * Captures what the default output device plays, in two independent ways. The managed loopback is
 * a single stream whose buffers only update a level in the shared status. The other way opens a
 * further stream on each call and emits its buffers as events until the captures are closed
 * together. Device callbacks leave logging, building JSON and emitting to audio::hand_off, and a
 * FrameSink for each capture decides whether such a late job may still reach the app.
 */
#include "commands/system_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "commands/clock.h"
#include "framework/log.h"
#include "platform/audio/levels.h"

namespace corvanta::commands {

// Where a capture's events go. Cleared (under its lock) when the capture closes, so an event
// still queued from its last buffers never reaches an app that is going away.
struct FrameSink {
    std::mutex m;
    // Whoever emits holds the lock for the whole emit, so once another thread has set this to null
    // under the lock, no emit is still using the app.
    fw::App* app = nullptr;
};

namespace {

namespace log = fw::log;

constexpr const char* kSource = "wasapi_loopback";
// Said when the device layer cannot tell why there is no output device.
constexpr const char* kNoLoopbackDevice = "No output device for loopback";
constexpr const char* kNoOutputDevice = "No audio output device found";

const log::ModuleTarget target("system_audio");

void loopback_callback(fw::Guarded<CaptureStatus>& status, const float* x, size_t n) {
    // The level is computed before locking, which keeps the lock short on the audio path. If the
    // lock cannot be had, this buffer's level is dropped and the next buffer tries again.
    const float rms = audio::rms(x, n);
    if (auto l = status.lock()) (*l)->audio_level = rms;
}

// The capture is over: idle, and the page told why, unless a stop or a new start came first.
void loopback_error_callback(const std::shared_ptr<FrameSink>& sink,
                             const std::shared_ptr<fw::Guarded<CaptureStatus>>& status, const std::string& error) {
    // The job holds its own shared pointers, so the sink and the status record stay alive even if
    // it runs after the state is gone.
    audio::hand_off([sink, status, error] {
        log::error(target(), "[SystemAudio] WASAPI error: " + error);
        std::lock_guard<std::mutex> l(sink->m);
        // A null app means a stop or a newer start came first. The status may by then describe
        // another capture, and marking it idle here would hide one that is running.
        if (!sink->app) return;
        {
            // Poison is ignored so that the end is recorded in any case. The sink's lock is
            // already held here, so code that needs both locks must take the sink's first.
            auto s = status->lock_ignoring_poison();
            s->is_capturing = false;
            s->audio_level = 0.0f;
        }
        sink->app->emit(kSystemAudioStoppedEvent, fw::Json{{"error", error}});
        // A second error from the same stream is still logged but sends no second event.
        sink->app = nullptr;
    });
}

// The loopback's end is no longer said once it is stopped or replaced.
void forget_loopback(SystemAudioState& state) {
    // There is no sink before the first successful start.
    if (!state.loopback_sink) return;
    std::lock_guard<std::mutex> l(state.loopback_sink->m);
    state.loopback_sink->app = nullptr;
}

// Runs on the capture thread: copies the buffer and hands building and emitting the event off.
void system_audio_frame_callback(const std::shared_ptr<FrameSink>& sink, uint32_t rate, uint16_t channels,
                                 const float* x, size_t n) {
    // Taken before the hand-off, so the time is when the buffer arrived and not when the queued
    // job got to run.
    uint64_t ts = clock::unix_millis();
    audio::hand_off([sink, rate, channels, ts, samples = std::vector<float>(x, x + n)] {
        fw::Json list = fw::Json::array();
        for (float s : samples) {
            // JSON has no NaN or infinity. Such a sample becomes null instead of being left out,
            // so the later samples keep their positions: 0.5, NaN, 0.25 is sent as 0.5, null,
            // 0.25.
            if (std::isfinite(s)) list.push_back(static_cast<double>(s));
            else list.push_back(nullptr);
        }
        fw::Json payload = {{"channels", channels}, {"sample_rate", rate}, {"samples", std::move(list)},
                            {"timestamp", ts}};
        std::lock_guard<std::mutex> l(sink->m);
        if (sink->app) sink->app->emit(kSystemAudioFrameEvent, payload);
    });
}

// An error here is only logged: no event is sent, and the stream stays in the list until all
// captures are closed.
void system_audio_frame_error_callback(const std::string& error) {
    audio::hand_off([error] { log::error(target(), "[SystemAudio] Stream error: " + error); });
}

SystemAudioStatus answer(const CaptureStatus& s) {
    SystemAudioStatus a;
    a.is_capturing = s.is_capturing;
    a.sample_rate = s.sample_rate;
    a.audio_level = s.audio_level;
    return a;
}

}  // namespace

// Owns the streams opened by capture_system_audio. They can only be closed together, and each
// stays paired with the sink its callbacks use.
class FrameCaptures {
public:
    void add(std::unique_ptr<audio::Stream> stream, std::shared_ptr<FrameSink> sink) {
        std::lock_guard<std::mutex> l(m_);
        open_.push_back({std::move(stream), std::move(sink)});
    }
    void close_all() {
        std::vector<Capture> closing;
        {
            std::lock_guard<std::mutex> l(m_);
            // The list is emptied under the lock and the streams are closed outside it, so add
            // never waits for a device to close. A second call finds an empty list and does
            // nothing.
            closing.swap(open_);
        }
        for (auto& c : closing) {
            // The stream goes first so that it can queue no more frames; clearing the sink
            // afterwards silences those already queued. In the other order, buffers would still be
            // copied and queued for nothing.
            c.stream.reset();  // no callback after this
            std::lock_guard<std::mutex> l(c.sink->m);
            c.sink->app = nullptr;
        }
    }

private:
    struct Capture {
        std::unique_ptr<audio::Stream> stream;
        std::shared_ptr<FrameSink> sink;
    };
    std::mutex m_;
    std::vector<Capture> open_;
};

SystemAudioState::SystemAudioState(std::shared_ptr<audio::Host> h)
    : host(std::move(h)), frames(std::make_shared<FrameCaptures>()) {}

SystemAudioState::~SystemAudioState() {
    close_frame_captures();
    // Silenced before the stream is closed, so an error raised while closing cannot reach the app.
    forget_loopback(*this);
    loopback.reset();
}

void SystemAudioState::close_frame_captures() { frames->close_all(); }

std::shared_ptr<SystemAudioState> make_system_audio_state(std::shared_ptr<audio::Host> host) {
    return std::make_shared<SystemAudioState>(std::move(host));
}

namespace {

fw::Result<SystemAudioStatus> system_audio_start(fw::App& app, SystemAudioState& state) {
    std::lock_guard<std::mutex> life(state.lifecycle);
    {
        auto s = state.status->lock();
        if (!s) return std::move(s).take_error();
        // Starting twice is not an error: the second call gets the current status, opens no stream
        // and sends no started event.
        if ((*s)->is_capturing) return answer(**s);
    }
    auto found = audio::find_default(state.host, audio::DeviceKind::Output, kNoLoopbackDevice);
    if (!found) return std::move(found).take_error();
    auto& device = found.value();
    auto configs = device->supported_output_configs();
    if (!configs) return fw::Error("No loopback support: " + configs.error());
    if (configs->empty()) return fw::Error("No loopback config");
    // The first configuration listed is used at its highest rate: a first entry with 2 channels
    // and up to 48000 Hz opens as 2 channels at 48000 Hz.
    const auto& first = configs->front();
    audio::StreamConfig config{first.channels, first.max_sample_rate};
    // The callbacks share the record itself and hold no reference to the state.
    auto status = state.status;
    auto sink = std::make_shared<FrameSink>();
    sink->app = &app;
    auto stream = device->build_input_stream(
        config, [status](const float* x, size_t n) { loopback_callback(*status, x, n); },
        [sink, status](const std::string& e) { loopback_error_callback(sink, status, e); });
    // Up to the point where the stream plays, a failure leaves the state as it was, and the new
    // stream closes when its local owner goes out of scope.
    if (!stream) return fw::Error("Failed to build loopback: " + stream.error());
    if (auto p = (*stream)->play(); !p) return fw::Error("Failed to start loopback: " + p.error());
    // The old sink must be silenced before the new capture is marked as running, or a late error
    // from the old stream would set the new one to idle.
    forget_loopback(state);
    state.loopback.reset();  // one that ended under its capture
    {
        auto s = state.status->lock();
        if (!s) return std::move(s).take_error();
        state.loopback = std::move(stream.value());
        state.loopback_sink = sink;
        (*s)->is_capturing = true;
        (*s)->sample_rate = config.sample_rate;
    }
    log::info(target(), "[SystemAudio] WASAPI loopback started at " + std::to_string(config.sample_rate) + "Hz");
    app.emit(kSystemAudioStartedEvent, fw::Json{{"sample_rate", config.sample_rate}, {"source", kSource}});
    // Built afresh and not read back from the status, so the level in this answer is 0 even if a
    // buffer has already come in.
    SystemAudioStatus a;
    a.is_capturing = true;
    a.sample_rate = config.sample_rate;
    return a;
}

bool system_audio_stop(fw::App& app, SystemAudioState& state) {
    std::lock_guard<std::mutex> life(state.lifecycle);
    state.stop_flag->store(true);
    // Silencing comes before closing, so one stop does not also report a stream error. The stream
    // is closed before the level is zeroed, because a later buffer would raise it again.
    forget_loopback(state);
    state.loopback.reset();
    if (auto s = state.status->lock()) {
        (*s)->is_capturing = false;
        (*s)->audio_level = 0.0f;
    }
    // Sent even when nothing was running. The empty object tells a requested stop from a failure,
    // which carries "error".
    app.emit(kSystemAudioStoppedEvent, fw::Json::object());
    log::info(target(), "[SystemAudio] Capture stopped");
    return true;
}

fw::Result<SystemAudioStatus> system_audio_status(SystemAudioState& state) {
    // After a stop the sample rate of the last capture is still reported; only the flag and the
    // level are reset.
    auto s = state.status->lock();
    if (!s) return std::move(s).take_error();
    return answer(**s);
}

bool system_audio_check_permission() { return true; }
bool system_audio_request_permission() { return true; }

// Each call opens one more stream, so after two calls the page gets the device's sound twice. The
// managed status is neither read nor changed.
fw::Result<std::string> capture_system_audio(fw::App& app, SystemAudioState& state) {
    auto opened = audio::open_default(state.host, audio::DeviceKind::Output, kNoOutputDevice, "Failed to get output config: ");
    if (!opened) return std::move(opened).take_error();
    auto& [device, config] = opened.value();
    uint32_t rate = config.sample_rate;
    uint16_t channels = config.channels;
    auto sink = std::make_shared<FrameSink>();
    sink->app = &app;
    auto stream = device->build_input_stream(
        config,
        [sink, rate, channels](const float* x, size_t n) { system_audio_frame_callback(sink, rate, channels, x, n); },
        system_audio_frame_error_callback);
    if (!stream) return fw::Error("Failed to build input stream: " + stream.error());
    if (auto p = (*stream)->play(); !p) return fw::Error("Failed to start stream: " + p.error());
    // Only a stream that is already playing is handed over; on the early returns above it closes
    // by itself.
    state.frames->add(std::move(stream.value()), sink);
    log::info(target(), "[SystemAudio] Capture of the output device started at " + std::to_string(rate) + "Hz");
    return "System audio capture started on output device at " + std::to_string(rate) + "Hz";
}

}  // namespace

void declare_system_audio(fw::CommandTable& t) {
    t.add("system_audio_start", system_audio_start, fw::app_handle, fw::state<SystemAudioState>("state"));
    t.add("system_audio_stop", system_audio_stop, fw::app_handle, fw::state<SystemAudioState>("state"));
    t.add("system_audio_status", system_audio_status, fw::state<SystemAudioState>("state"));
    t.add("system_audio_check_permission", system_audio_check_permission);
    t.add("system_audio_request_permission", system_audio_request_permission);
    t.add("capture_system_audio", capture_system_audio, fw::app_handle, fw::state<SystemAudioState>("state"));
}

}  // namespace corvanta::commands
