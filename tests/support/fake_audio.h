#pragma once
// A deterministic device layer for tests: the test drives every stream buffer by buffer, on
// its own thread, and can make any step fail.
//
//   auto host = std::make_shared<audio::FakeHost>();
//   auto mic = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::input(48000, 2));
//   host->set_default_input(mic);
//   ... code under test builds and plays a stream on host->default_input_device() ...
//   mic->last_stream()->feed({0.5f, -0.5f, 0.25f, 0.25f});   // runs the data callback now
//   auto out = speaker->last_stream()->pull(960);              // output: what the callback wrote
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/device.h"

namespace corvanta::audio {

struct FakeDeviceSpec {
    DeviceKind kind = DeviceKind::Input;
    std::optional<std::string> name = std::string("Fake device");  // none: name() fails
    fw::Result<StreamConfig> default_config = StreamConfig{1, 48000};  // for the device's kind
    // Output devices; defaults to one entry matching default_config.
    std::optional<fw::Result<std::vector<SupportedConfig>>> supported;
    std::optional<std::string> build_error;  // build_*_stream fails with this text
    std::optional<std::string> play_error;   // play() fails with this text

    static FakeDeviceSpec input(uint32_t rate, uint16_t channels);
    static FakeDeviceSpec output(uint32_t rate, uint16_t channels);
};

// The test's side of one stream built on a FakeDevice. Thread-safe; dropping the Stream that
// the code under test holds waits for a feed() or pull() in progress, then ends the stream.
class FakeStream {
public:
    const StreamConfig& config() const { return config_; }
    bool loopback() const { return loopback_; }  // an input stream on an output device
    bool playing() const;
    bool dropped() const;

    // Input streams: runs the data callback with these samples. False (nothing delivered) when
    // the stream is not playing, has failed or was dropped.
    bool feed(const std::vector<float>& samples);
    bool feed(const float* samples, size_t count);
    // Output streams: runs the data callback on a buffer of `count` samples (pre-filled with a
    // marker value) and returns it; none when not playing, failed or dropped.
    std::optional<std::vector<float>> pull(size_t count);
    // Runs the error callback; the stream then delivers nothing more. False when dropped.
    bool fail(const std::string& error);

    // Internal: used by FakeDevice.
    FakeStream(StreamConfig c, bool input, bool loopback, InputCallback in, OutputCallback out, ErrorCallback err);
    fw::Result<void> play(const std::optional<std::string>& play_error);
    void drop();

private:
    mutable std::mutex m_;
    StreamConfig config_;
    bool input_, loopback_;
    InputCallback in_;
    OutputCallback out_;
    ErrorCallback err_;
    bool playing_ = false, failed_ = false, dropped_ = false;
};

class FakeDevice : public Device {
public:
    explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
    FakeDeviceSpec spec() const;
    void set(FakeDeviceSpec spec);

    // Every stream built on this device, oldest first (dropped ones included).
    std::vector<std::shared_ptr<FakeStream>> streams() const;
    std::shared_ptr<FakeStream> last_stream() const;  // null when none was built
    size_t live_streams() const;                       // built and not dropped

    DeviceKind kind() const override;
    fw::Result<std::string> name() const override;
    fw::Result<StreamConfig> default_input_config() const override;
    fw::Result<StreamConfig> default_output_config() const override;
    fw::Result<std::vector<SupportedConfig>> supported_output_configs() const override;
    fw::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                           ErrorCallback error) const override;
    fw::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                            ErrorCallback error) const override;

private:
    mutable std::mutex m_;
    FakeDeviceSpec spec_;
    mutable std::vector<std::shared_ptr<FakeStream>> streams_;
};

class FakeHost : public Host {
public:
    void set_default_input(std::shared_ptr<Device> d);
    void set_default_output(std::shared_ptr<Device> d);
    std::shared_ptr<Device> default_input_device() override;
    std::shared_ptr<Device> default_output_device() override;

private:
    std::mutex m_;
    std::shared_ptr<Device> input_, output_;
};

}  // namespace corvanta::audio
