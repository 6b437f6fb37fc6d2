#pragma once
// The audio device layer: the default input device, the default output device, and loopback
// capture of what the output device plays (an input stream built on the output device).
//
//   auto host = audio::default_host();            // PulseAudio; tests use a scripted host
//   auto dev = host->default_input_device();      // null: no device (or no audio server)
//   auto found = host->find_default(DeviceKind::Input, "No input device");  // or why there is none
//   auto cfg = dev->default_input_config();       // Result<StreamConfig>
//   auto s = dev->build_input_stream(*cfg, on_data, on_error);
//   if (s) (*s)->play();                          // callbacks start on the stream's own thread
//   s->reset();                                   // after this returns no callback runs any more
//
// Callbacks run on the stream's own thread (PulseAudio: one threaded main loop per stream).
// They must not block for long: no log lines, no waiting locks beyond a short store. Use
// hand_off() for anything slow (a log line from an error callback, for instance). A stream must
// never be dropped from inside one of its own callbacks.
//
// Error texts of this layer are short English sentences meant to follow a caller's prefix
// ("Failed to build input stream: " + text).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/result.h"

namespace corvanta::audio {

// Samples are always interleaved 32-bit floats; the buffer size is the layer's default.
struct StreamConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
};

// One entry of a device's list of supported configurations.
struct SupportedConfig {
    uint16_t channels = 0;
    uint32_t min_sample_rate = 0;
    uint32_t max_sample_rate = 0;
};

// `samples` holds `count` interleaved samples (count / channels frames; a driver may deliver a
// trailing partial frame, callers must tolerate it). Valid only during the call.
using InputCallback = std::function<void(const float* samples, size_t count)>;
// Fill all `count` interleaved samples of `samples`.
using OutputCallback = std::function<void(float* samples, size_t count)>;
// A stream error at run time (device gone, server gone), as a sentence a person can read ("The
// sound server stopped"). After an error the stream delivers no more data; nothing reopens it.
using ErrorCallback = std::function<void(const std::string& error)>;

// A stream's end as its error callback saw it, for the thread that reads what the stream
// delivered: the callback only stores (a short lock), the reader looks when it likes.
class StreamEnd {
public:
    void mark(const std::string& error) {
        {
            std::lock_guard<std::mutex> l(m_);
            if (!happened_.load()) error_ = error;
        }
        happened_.store(true);
    }
    bool happened() const { return happened_.load(); }
    std::string error() const {
        std::lock_guard<std::mutex> l(m_);
        return error_;
    }

private:
    mutable std::mutex m_;
    std::string error_;
    std::atomic<bool> happened_{false};
};

class Stream {
public:
    virtual ~Stream() = default;  // stops the stream; no callback runs once this returns
    // Starts delivery (streams are built paused).
    virtual fw::Result<void> play() = 0;
    // Output streams keep a long buffer, refilled about twice a second, so an idle stream costs
    // next to nothing. This asks the callback at once for everything still queued and writes it
    // over the queue from the play position: new sound starts without waiting for the buffer.
    // Does nothing on input streams, or before play(). On a stream that rests (below), it also
    // wakes it first.
    virtual void refill_now() {}
    // Output streams: once the callback's silence has played for `quiet`, the stream
    // rests (corked: still connected, but neither this process nor the server does any work for
    // it) until refill_now(). Zero, the default, never rests. Input streams ignore it.
    virtual void rest_after(std::chrono::milliseconds quiet) { (void)quiet; }
};

enum class DeviceKind { Input, Output };

class Device {
public:
    virtual ~Device() = default;
    virtual DeviceKind kind() const = 0;
    // Human-readable name; an error when it cannot be read.
    virtual fw::Result<std::string> name() const = 0;
    // Errors on a device of the other kind.
    virtual fw::Result<StreamConfig> default_input_config() const = 0;
    virtual fw::Result<StreamConfig> default_output_config() const = 0;
    // Empty for an input device.
    virtual fw::Result<std::vector<SupportedConfig>> supported_output_configs() const = 0;
    // On an output device this is a loopback capture of what it plays.
    virtual fw::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                                   ErrorCallback error) const = 0;
    // Errors on an input device.
    virtual fw::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                                    ErrorCallback error) const = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // Null when there is no such device, or no audio server. Never hangs: a server that does
    // not answer counts as none after a few seconds.
    virtual std::shared_ptr<Device> default_input_device() = 0;
    virtual std::shared_ptr<Device> default_output_device() = 0;
    // The default device of `kind`, or why there is none as one sentence for a person with what
    // to do next (no sound server, no microphone, the server refuses us). A host that cannot
    // tell why answers `fallback`. An input device is always a microphone, never a monitor.
    virtual fw::Result<std::shared_ptr<Device>> find_default(DeviceKind kind, const std::string& fallback) {
        auto d = kind == DeviceKind::Input ? default_input_device() : default_output_device();
        if (!d) return fw::Error(fallback);
        return d;
    }
};

// Host::find_default through a host that may be absent (then: `fallback`).
inline fw::Result<std::shared_ptr<Device>> find_default(const std::shared_ptr<Host>& host, DeviceKind kind,
                                                        const std::string& fallback) {
    if (!host) return fw::Error(fallback);
    return host->find_default(kind, fallback);
}

// The default device of `kind` with its default configuration for that kind.
struct DefaultDevice {
    std::shared_ptr<Device> device;
    StreamConfig config;
};
// No device: `fallback`, as find_default. A configuration that cannot be read: `config_failed`
// before the device's reason. `found` sees the device first, so a log line can name it even
// when its configuration then fails.
inline fw::Result<DefaultDevice> open_default(const std::shared_ptr<Host>& host, DeviceKind kind,
                                              const std::string& fallback, const std::string& config_failed,
                                              const std::function<void(const Device&)>& found = {}) {
    auto device = find_default(host, kind, fallback);
    if (!device) return std::move(device).take_error();
    if (found) found(**device);
    auto config = kind == DeviceKind::Input ? (*device)->default_input_config() : (*device)->default_output_config();
    if (!config) return fw::Error(config_failed + config.error());
    return DefaultDevice{std::move(device.value()), *config};
}

// The PulseAudio host (also served by PipeWire desktops). One instance per process.
std::shared_ptr<Host> default_host();

// Runs `task` soon on a background thread, in order of submission. For callbacks that must not
// do slow work themselves; it takes one short lock and never waits for the task.
void hand_off(std::function<void()> task);
// Runs what is queued and ends the hand-off thread; later tasks are dropped. For the end of the
// program, once every stream is closed (it also happens at exit).
void stop_hand_off();

}  // namespace corvanta::audio
