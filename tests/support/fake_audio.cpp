/*
 * Gives a test and the code under test two ends of one stream. Building on a device creates a
 * shared FakeStream, keeps it in the device's list and returns a handle that can start it and
 * drops it when destroyed. The test reaches the same object through the device and moves samples
 * by hand. Host, device and stream each lock their own mutex, and a stream's callbacks run with
 * that stream's mutex held.
 */
#include "support/fake_audio.h"

namespace corvanta::audio {
namespace {

// Samples the output callback left unwritten keep this value, so tests can see them.
constexpr float kUnwritten = 12345.0f;

// The end that the code under test owns. Destroying it drops the stream, but the FakeStream lives
// on in the device's list, so a test can still ask about it afterwards.
class FakeStreamHandle : public Stream {
public:
    FakeStreamHandle(std::shared_ptr<FakeStream> s, std::optional<std::string> play_error)
        : s_(std::move(s)), play_error_(std::move(play_error)) {}
    ~FakeStreamHandle() override { s_->drop(); }
    fw::Result<void> play() override { return s_->play(play_error_); }

private:
    std::shared_ptr<FakeStream> s_;
    // Copied from the spec when the stream is built, so a later FakeDevice::set() does not change
    // how this stream's play() ends.
    std::optional<std::string> play_error_;
};

}  // namespace

namespace {
FakeDeviceSpec spec_of(DeviceKind kind, const char* name, uint32_t rate, uint16_t channels) {
    FakeDeviceSpec s;
    s.kind = kind;
    s.name = name;
    // The channel count comes first here, the reverse of the parameter order: input(48000, 2)
    // gives {2, 48000}.
    s.default_config = StreamConfig{channels, rate};
    return s;
}
}  // namespace

FakeDeviceSpec FakeDeviceSpec::input(uint32_t rate, uint16_t channels) {
    return spec_of(DeviceKind::Input, "Fake microphone", rate, channels);
}

FakeDeviceSpec FakeDeviceSpec::output(uint32_t rate, uint16_t channels) {
    return spec_of(DeviceKind::Output, "Fake speaker", rate, channels);
}

FakeStream::FakeStream(StreamConfig c, bool input, bool loopback, InputCallback in, OutputCallback out,
                       ErrorCallback err)
    : config_(c), input_(input), loopback_(loopback), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

bool FakeStream::playing() const {
    std::lock_guard<std::mutex> l(m_);
    return playing_ && !failed_ && !dropped_;
}

bool FakeStream::dropped() const {
    std::lock_guard<std::mutex> l(m_);
    return dropped_;
}

bool FakeStream::feed(const std::vector<float>& samples) { return feed(samples.data(), samples.size()); }

bool FakeStream::feed(const float* samples, size_t count) {
    std::lock_guard<std::mutex> l(m_);
    if (!input_ || !playing_ || failed_ || dropped_) return false;
    // Runs under the lock, which is what makes drop() wait for a buffer in progress. The mutex is
    // not recursive, so the callback must not destroy its own stream handle or call back into this
    // stream.
    in_(samples, count);
    return true;
}

std::optional<std::vector<float>> FakeStream::pull(size_t count) {
    std::lock_guard<std::mutex> l(m_);
    if (input_ || !playing_ || failed_ || dropped_) return std::nullopt;
    // If the callback fills only 900 of 960 samples, the last 60 still read 12345, which tells
    // them apart from silence written as zeros.
    std::vector<float> buf(count, kUnwritten);
    out_(buf.data(), buf.size());
    return buf;
}

bool FakeStream::fail(const std::string& error) {
    std::lock_guard<std::mutex> l(m_);
    if (dropped_) return false;
    // Failure is permanent, since play() does not clear this flag. A stream that was never started
    // can fail too, and each further call before the drop reports again.
    failed_ = true;
    if (err_) err_(error);
    return true;
}

fw::Result<void> FakeStream::play(const std::optional<std::string>& play_error) {
    std::lock_guard<std::mutex> l(m_);
    // Leaves playing_ false, so after a refused start feed() and pull() deliver nothing.
    if (play_error) return fw::Error(*play_error);
    playing_ = true;
    return fw::Ok();
}

void FakeStream::drop() {
    std::lock_guard<std::mutex> l(m_);
    dropped_ = true;
    // Clearing the callbacks releases whatever they captured as soon as the handle goes, although
    // the device still keeps the stream object.
    in_ = nullptr;
    out_ = nullptr;
    err_ = nullptr;
}

FakeDeviceSpec FakeDevice::spec() const {
    std::lock_guard<std::mutex> l(m_);
    return spec_;
}

void FakeDevice::set(FakeDeviceSpec spec) {
    std::lock_guard<std::mutex> l(m_);
    spec_ = std::move(spec);
}

std::vector<std::shared_ptr<FakeStream>> FakeDevice::streams() const {
    std::lock_guard<std::mutex> l(m_);
    // A copy of the list, so the caller can walk it without the lock while more streams are built.
    return streams_;
}

std::shared_ptr<FakeStream> FakeDevice::last_stream() const {
    std::lock_guard<std::mutex> l(m_);
    return streams_.empty() ? nullptr : streams_.back();
}

size_t FakeDevice::live_streams() const {
    std::lock_guard<std::mutex> l(m_);
    size_t n = 0;
    // Takes each stream's mutex while holding the device's. With three streams built and one
    // dropped, the sum is 2.
    for (auto& s : streams_) n += !s->dropped();
    return n;
}

DeviceKind FakeDevice::kind() const {
    std::lock_guard<std::mutex> l(m_);
    return spec_.kind;
}

fw::Result<std::string> FakeDevice::name() const {
    std::lock_guard<std::mutex> l(m_);
    if (!spec_.name) return fw::Error("The device name is not available");
    return *spec_.name;
}

fw::Result<StreamConfig> FakeDevice::default_input_config() const {
    std::lock_guard<std::mutex> l(m_);
    if (spec_.kind != DeviceKind::Input) return fw::Error("The device is not an input device");
    // May itself be a scripted error, which is passed on unchanged.
    return spec_.default_config;
}

fw::Result<StreamConfig> FakeDevice::default_output_config() const {
    std::lock_guard<std::mutex> l(m_);
    if (spec_.kind != DeviceKind::Output) return fw::Error("The device is not an output device");
    return spec_.default_config;
}

fw::Result<std::vector<SupportedConfig>> FakeDevice::supported_output_configs() const {
    std::lock_guard<std::mutex> l(m_);
    if (spec_.kind != DeviceKind::Output) return std::vector<SupportedConfig>{};
    // A scripted list wins over the default, even when it is empty or an error.
    if (spec_.supported) return *spec_.supported;
    // A failing default yields an empty list here, not an error. Otherwise output(48000, 2) yields
    // the single entry {2, 48000, 48000}.
    if (!spec_.default_config) return std::vector<SupportedConfig>{};
    auto c = spec_.default_config.value();
    return std::vector<SupportedConfig>{{c.channels, c.sample_rate, c.sample_rate}};
}

fw::Result<std::unique_ptr<Stream>> FakeDevice::build_input_stream(const StreamConfig& config, InputCallback data,
                                                                   ErrorCallback error) const {
    std::lock_guard<std::mutex> l(m_);
    // A refused build adds nothing to the list, so last_stream() still returns the one before it.
    if (spec_.build_error) return fw::Error(*spec_.build_error);
    // Both device kinds are accepted, and an output device marks the stream as loopback. The
    // requested config is stored as given, without comparing it to the spec.
    auto s = std::make_shared<FakeStream>(config, true, spec_.kind == DeviceKind::Output, std::move(data), nullptr,
                                          std::move(error));
    streams_.push_back(s);
    return std::unique_ptr<Stream>(std::make_unique<FakeStreamHandle>(s, spec_.play_error));
}

fw::Result<std::unique_ptr<Stream>> FakeDevice::build_output_stream(const StreamConfig& config, OutputCallback data,
                                                                    ErrorCallback error) const {
    std::lock_guard<std::mutex> l(m_);
    // The kind is checked before the scripted build error, so an input device reports the mismatch
    // even when build_error is set.
    if (spec_.kind != DeviceKind::Output) return fw::Error("The device is not an output device");
    if (spec_.build_error) return fw::Error(*spec_.build_error);
    auto s = std::make_shared<FakeStream>(config, false, false, nullptr, std::move(data), std::move(error));
    streams_.push_back(s);
    return std::unique_ptr<Stream>(std::make_unique<FakeStreamHandle>(s, spec_.play_error));
}

// Affects later lookups only; code that already fetched a device keeps the one it holds. Until
// this is called, the lookup returns null.
void FakeHost::set_default_input(std::shared_ptr<Device> d) {
    std::lock_guard<std::mutex> l(m_);
    input_ = std::move(d);
}

void FakeHost::set_default_output(std::shared_ptr<Device> d) {
    std::lock_guard<std::mutex> l(m_);
    output_ = std::move(d);
}

std::shared_ptr<Device> FakeHost::default_input_device() {
    std::lock_guard<std::mutex> l(m_);
    return input_;
}

std::shared_ptr<Device> FakeHost::default_output_device() {
    std::lock_guard<std::mutex> l(m_);
    return output_;
}

}  // namespace corvanta::audio
