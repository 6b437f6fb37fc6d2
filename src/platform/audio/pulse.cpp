// The PulseAudio device layer: every stream has its own threaded main loop and connection, so
// its callbacks run on a thread of their own and dropping it joins that thread.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include "platform/audio/device.h"
#include "platform/audio/microphone.h"

namespace corvanta::audio {
namespace {

// A running stream's end, as a person reads it: the whole server went away, or only the device
// (unplugged, its module unloaded, the stream killed).
constexpr const char* kServerStopped = "The sound server stopped";
constexpr const char* kDeviceGone = "The sound device is gone";

using Clock = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kOpTimeout = std::chrono::seconds(5);
constexpr const char* kAppName = "Corvanta AI";
constexpr uint32_t kPlaybackQueueMs = 1000;
constexpr uint32_t kPlaybackRequestMs = 250;
// The server asks the device for (queue - 2 requests) / 2 of latency: 2 s, the usual most.
constexpr uint32_t kRestingQueueMs = 5000;
constexpr uint32_t kRestingRequestMs = 500;

// Waits with the loop locked until `done()`, releasing the lock while it sleeps; false on timeout.
template <class F>
bool wait_locked(pa_threaded_mainloop* ml, F done, Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        pa_threaded_mainloop_unlock(ml);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(ml);
    }
    return true;
}

// A threaded main loop with a connected context. Owns both; the destructor joins the loop.
class Connection {
public:
    // `server`: an address as PULSE_SERVER takes it; null: libpulse's own choice. `pa_error`
    // receives libpulse's error code when the server refuses or cannot be reached.
    static fw::Result<std::unique_ptr<Connection>> open(const char* server = nullptr, int* pa_error = nullptr) {
        std::unique_ptr<Connection> c(new Connection);
        c->ml_ = pa_threaded_mainloop_new();
        if (!c->ml_) return fw::Error("Could not create the audio main loop");
        c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->ml_), kAppName);
        if (!c->ctx_) return fw::Error("Could not create the audio context");
        if (pa_context_connect(c->ctx_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            if (pa_error) *pa_error = pa_context_errno(c->ctx_);
            return fw::Error(std::string("Audio server unavailable: ") + pa_strerror(pa_context_errno(c->ctx_)));
        }
        if (pa_threaded_mainloop_start(c->ml_) < 0) return fw::Error("Could not start the audio main loop");
        c->running_ = true;
        pa_threaded_mainloop_lock(c->ml_);
        bool answered = wait_locked(
            c->ml_,
            [&] {
                auto s = pa_context_get_state(c->ctx_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            kConnectTimeout);
        auto state = pa_context_get_state(c->ctx_);
        int err = pa_context_errno(c->ctx_);
        pa_threaded_mainloop_unlock(c->ml_);
        if (!answered) {
            if (pa_error) *pa_error = PA_ERR_TIMEOUT;
            return fw::Error("Audio server did not answer");
        }
        if (state != PA_CONTEXT_READY) {
            if (pa_error) *pa_error = err;
            return fw::Error(std::string("Audio server unavailable: ") + pa_strerror(err));
        }
        return c;
    }

    ~Connection() {
        if (ml_ && running_) pa_threaded_mainloop_lock(ml_);
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (ml_ && running_) {
            pa_threaded_mainloop_unlock(ml_);
            pa_threaded_mainloop_stop(ml_);
        }
        if (ml_) pa_threaded_mainloop_free(ml_);
    }

    pa_threaded_mainloop* loop() const { return ml_; }
    pa_context* context() const { return ctx_; }

    // Waits, loop locked, for an operation to finish; false when it fails to start or times out.
    bool run(pa_operation* op) {
        if (!op) return false;
        bool ok = wait_locked(ml_, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kOpTimeout);
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    Connection() = default;
    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool running_ = false;
};

std::string error_text(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// The sentence for a connection that failed with libpulse's `pa_error`.
std::string connect_failure(int pa_error) {
    if (pa_error == PA_ERR_ACCESS || pa_error == PA_ERR_AUTHKEY) return sound_failure(SoundFailure::Refused);
    if (pa_error == PA_ERR_TIMEOUT) return sound_failure(SoundFailure::NoAnswer);
    return sound_failure(SoundFailure::NoServer);
}

// A connection, or the sentence for why there is none.
fw::Result<std::unique_ptr<Connection>> connect(const char* server = nullptr) {
    int pa_error = PA_OK;
    auto c = Connection::open(server, &pa_error);
    if (!c && pa_error != PA_OK) return fw::Error(connect_failure(pa_error));
    return c;
}

class PulseStream : public Stream {
public:
    PulseStream(std::unique_ptr<Connection> c, bool input, uint16_t channels, InputCallback in, OutputCallback out,
                ErrorCallback err)
        : conn_(std::move(c)),
          input_(input),
          frame_bytes_(sizeof(float) * channels),
          in_(std::move(in)),
          out_(std::move(out)),
          err_(std::move(err)) {}

    ~PulseStream() override {
        if (pa_threaded_mainloop_in_thread(conn_->loop())) std::terminate();  // dropped from its own callback
        pa_threaded_mainloop_lock(conn_->loop());
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_context_set_state_callback(conn_->context(), nullptr, nullptr);
        pa_threaded_mainloop_unlock(conn_->loop());
        conn_.reset();  // joins the loop thread
    }

    fw::Result<void> connect(const pa_sample_spec& spec, const std::string& device) {
        auto* ml = conn_->loop();
        auto* ctx = conn_->context();
        pa_threaded_mainloop_lock(ml);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(ctx, input_ ? "Capture" : "Playback", &spec, &map);
        if (!stream_) {
            auto e = error_text(ctx);
            pa_threaded_mainloop_unlock(ml);
            return fw::Error(e);
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
        pa_context_set_state_callback(ctx, &PulseStream::on_context_state, this);
        // Capture: about 10 ms per fragment. Playback: a long queue asked for in large pieces,
        // so a silent stream wakes this process and the server a few times a second (until it
        // rests); refill_now() writes new sound over the queue from the play position.
        uint32_t ms = static_cast<uint32_t>(pa_bytes_per_second(&spec) / 1000);
        bytes_per_ms_ = ms;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        int rc;
        if (input_) {
            attr.fragsize = ms * 10;
            attr.tlength = attr.minreq = static_cast<uint32_t>(-1);
            pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
            rc = pa_stream_connect_record(stream_, device.c_str(), &attr, flags);
        } else {
            attr.tlength = ms * kPlaybackQueueMs;
            attr.minreq = ms * kPlaybackRequestMs;
            attr.fragsize = static_cast<uint32_t>(-1);
            play_attr_ = rest_attr_ = attr;
            rest_attr_.tlength = ms * kRestingQueueMs;
            rest_attr_.minreq = ms * kRestingRequestMs;
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            rc = pa_stream_connect_playback(stream_, device.c_str(), &attr, flags, nullptr, nullptr);
        }
        if (rc < 0) {
            auto e = error_text(ctx);
            pa_threaded_mainloop_unlock(ml);
            return fw::Error(e);
        }
        bool answered = wait_locked(
            ml,
            [&] {
                auto s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            kOpTimeout);
        auto state = pa_stream_get_state(stream_);
        auto e = error_text(ctx);
        if (state == PA_STREAM_READY) ready_ = true;
        pa_threaded_mainloop_unlock(ml);
        if (!answered) return fw::Error("Audio server did not answer");
        if (state != PA_STREAM_READY) return fw::Error(e);
        return fw::Ok();
    }

    fw::Result<void> play() override {
        auto* ml = conn_->loop();
        pa_threaded_mainloop_lock(ml);
        if (failed_) {
            pa_threaded_mainloop_unlock(ml);
            return fw::Error("The stream has failed");
        }
        playing_ = true;
        resting_ = false;
        silent_bytes_ = 0;
        int ok = -1;
        pa_operation* op = pa_stream_cork(
            stream_, 0, [](pa_stream*, int success, void* u) { *static_cast<int*>(u) = success; }, &ok);
        bool done = conn_->run(op);
        auto e = error_text(conn_->context());
        pa_threaded_mainloop_unlock(ml);
        if (!done || ok != 1) {
            playing_ = false;
            return fw::Error(done ? e : "Audio server did not answer");
        }
        return fw::Ok();
    }

    void refill_now() override {
        if (input_ || !playing_) return;
        auto* ml = conn_->loop();
        pa_threaded_mainloop_lock(ml);
        if (stream_ && ready_ && !failed_) {
            size_t queued = this->queued(stream_);
            // A resting stream's queue is silence throughout: one playing queue's worth is enough.
            // The shorter queue is set first: the write below cuts the queue to that length, and
            // the server, measuring the cut against the resting length, would otherwise ask at
            // once for seconds more silence.
            if (resting_) {
                set_attr(play_attr_);
                queued = play_attr_.tlength;
            }
            if (queued > 0) fill(stream_, queued, PA_SEEK_RELATIVE_ON_READ);
            // The new sound is queued before the uncork, so the first thing played is that.
            if (resting_) set_corked(false);
        }
        pa_threaded_mainloop_unlock(ml);
    }

    void rest_after(std::chrono::milliseconds quiet) override {
        if (input_) return;
        pa_threaded_mainloop_lock(conn_->loop());
        rest_after_bytes_ = static_cast<size_t>(quiet.count()) * bytes_per_ms_;
        pa_threaded_mainloop_unlock(conn_->loop());
    }

private:
    // Asks the callback for `nbytes` and writes them at `seek` (the loop lock is held). A write
    // buffer holds at most one pool block, so a large request takes several.
    void fill(pa_stream* s, size_t nbytes, pa_seek_mode_t seek) {
        while (nbytes >= frame_bytes_) {
            void* buf = nullptr;
            size_t n = nbytes;
            if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
            n -= n % frame_bytes_;
            if (n == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            auto* f = static_cast<float*>(buf);
            if (playing_ && !failed_)
                out_(f, n / sizeof(float));
            else
                std::fill(f, f + n / sizeof(float), 0.0f);
            bool silent = std::all_of(f, f + n / sizeof(float), [](float v) { return v == 0.0f; });
            silent_bytes_ = silent ? silent_bytes_ + n : 0;
            if (pa_stream_write(s, buf, n, nullptr, 0, seek) < 0) return;
            seek = PA_SEEK_RELATIVE;  // the rest follows what was just written
            nbytes -= n;
        }
    }

    void report(const std::string& text) {
        if (failed_.exchange(true)) return;
        if (err_) err_(text);
    }
    // A stream fails with its context when the server goes, so the context decides which it was.
    static void on_stream_state(pa_stream* s, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        if (!self->ready_ || PA_STREAM_IS_GOOD(pa_stream_get_state(s))) return;
        self->report(PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(s))) ? kDeviceGone : kServerStopped);
    }
    static void on_context_state(pa_context* c, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->report(kServerStopped);
    }
    static void on_read(pa_stream* s, size_t, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
            if (data && self->playing_ && !self->failed_) self->in_(static_cast<const float*>(data), n / sizeof(float));
            pa_stream_drop(s);
        }
    }
    static void on_write(pa_stream* s, size_t nbytes, void* u) {
        auto* self = static_cast<PulseStream*>(u);
        self->fill(s, nbytes, PA_SEEK_RELATIVE);
        // What was just written plays after everything queued before it, so only the silence
        // beyond the queue has been heard: rest once that is the quiet spell. The queue is then
        // silence throughout; the next refill_now() writes over it.
        if (self->rest_after_bytes_ && !self->resting_ &&
            self->silent_bytes_ >= self->rest_after_bytes_ + queued(s)) {
            self->set_attr(self->rest_attr_);
            self->set_corked(true);
        }
    }

    // The bytes written and not yet played, as the server's buffer size and request tell it.
    static size_t queued(pa_stream* s) {
        const pa_buffer_attr* a = pa_stream_get_buffer_attr(s);
        size_t writable = pa_stream_writable_size(s);
        return a && writable != static_cast<size_t>(-1) && a->tlength > writable ? a->tlength - writable : 0;
    }

    // Resting is corked, with a latency request as long as the device allows: a corked stream's
    // request still sets how often the server wakes for the device. Neither waits (the loop lock
    // is held).
    void set_attr(const pa_buffer_attr& attr) {
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
    }
    void set_corked(bool on) {
        if (pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr)) pa_operation_unref(op);
        resting_ = on;
        silent_bytes_ = 0;
    }

    std::unique_ptr<Connection> conn_;
    pa_stream* stream_ = nullptr;
    bool input_;
    size_t frame_bytes_;
    InputCallback in_;
    OutputCallback out_;
    ErrorCallback err_;
    bool ready_ = false;  // guarded by the loop lock
    // Also guarded by the loop lock: resting (see rest_after) and the silence written since the
    // last sound.
    size_t bytes_per_ms_ = 0;
    pa_buffer_attr play_attr_{}, rest_attr_{};
    size_t rest_after_bytes_ = 0;
    size_t silent_bytes_ = 0;
    bool resting_ = false;
    std::atomic<bool> playing_{false};
    std::atomic<bool> failed_{false};
};

fw::Result<pa_sample_spec> sample_spec(const StreamConfig& c) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, c.sample_rate, static_cast<uint8_t>(c.channels)};
    if (c.channels == 0 || c.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return fw::Error("Unsupported stream configuration: " + std::to_string(c.channels) + " channels at " +
                         std::to_string(c.sample_rate) + " Hz");
    return spec;
}

class PulseDevice : public Device {
public:
    PulseDevice(DeviceKind kind, std::string pa_name, std::string description, StreamConfig config,
                std::string monitor)
        : kind_(kind),
          pa_name_(std::move(pa_name)),
          description_(std::move(description)),
          config_(config),
          monitor_(std::move(monitor)) {}

    DeviceKind kind() const override { return kind_; }
    fw::Result<std::string> name() const override {
        if (!description_.empty()) return description_;
        if (!pa_name_.empty()) return pa_name_;
        return fw::Error("The device has no name");
    }
    fw::Result<StreamConfig> default_input_config() const override {
        if (kind_ != DeviceKind::Input) return fw::Error("The device is not an input device");
        return config_;
    }
    fw::Result<StreamConfig> default_output_config() const override {
        if (kind_ != DeviceKind::Output) return fw::Error("The device is not an output device");
        return config_;
    }
    fw::Result<std::vector<SupportedConfig>> supported_output_configs() const override {
        if (kind_ != DeviceKind::Output) return std::vector<SupportedConfig>{};
        return std::vector<SupportedConfig>{{config_.channels, config_.sample_rate, config_.sample_rate}};
    }
    fw::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                           ErrorCallback error) const override {
        std::string source = kind_ == DeviceKind::Input ? pa_name_ : monitor_;
        if (source.empty()) return fw::Error("The device offers no capture");
        return build(true, config, source, std::move(data), nullptr, std::move(error));
    }
    fw::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                            ErrorCallback error) const override {
        if (kind_ != DeviceKind::Output) return fw::Error("The device is not an output device");
        return build(false, config, pa_name_, nullptr, std::move(data), std::move(error));
    }

private:
    static fw::Result<std::unique_ptr<Stream>> build(bool input, const StreamConfig& config, const std::string& device,
                                                     InputCallback in, OutputCallback out, ErrorCallback err) {
        auto spec = sample_spec(config);
        if (!spec) return std::move(spec).take_error();
        auto conn = connect();
        if (!conn) return std::move(conn).take_error();
        auto s = std::make_unique<PulseStream>(std::move(conn.value()), input, config.channels, std::move(in),
                                               std::move(out), std::move(err));
        auto r = s->connect(spec.value(), device);
        if (!r) return std::move(r).take_error();
        return std::unique_ptr<Stream>(std::move(s));
    }

    DeviceKind kind_;
    std::string pa_name_, description_;
    StreamConfig config_;
    std::string monitor_;
};

struct Lookup {
    bool found = false;
    std::string name, description, monitor;
    pa_sample_spec spec{};
};

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
    auto* l = static_cast<Lookup*>(u);
    if (eol || !i) return;
    l->found = true;
    l->name = i->name ? i->name : "";
    l->description = i->description ? i->description : "";
    l->spec = i->sample_spec;
    l->monitor = i->monitor_source_name ? i->monitor_source_name : "";
}

// The server's capture sources that are not a sink's monitor: a monitor records the speakers.
struct Microphones {
    std::string preferred;  // the server's default source
    Lookup chosen;          // the preferred one if it is a microphone, else the first
};

void on_source(pa_context*, const pa_source_info* i, int eol, void* u) {
    auto* m = static_cast<Microphones*>(u);
    if (eol || !i || i->monitor_of_sink != PA_INVALID_INDEX) return;
    std::string name = i->name ? i->name : "";
    if (m->chosen.found && name != m->preferred) return;
    m->chosen = {true, name, i->description ? i->description : "", "", i->sample_spec};
}

struct ServerNames {
    std::string sink, source;
};

// Loop locked.
bool server_names(Connection& c, ServerNames& names) {
    return c.run(pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* n = static_cast<ServerNames*>(u);
            if (!i) return;
            if (i->default_sink_name) n->sink = i->default_sink_name;
            if (i->default_source_name) n->source = i->default_source_name;
        },
        &names));
}

// Loop locked. False when the server does not answer the list.
bool list_microphones(Connection& c, Microphones& m) {
    return c.run(pa_context_get_source_info_list(c.context(), &on_source, &m));
}

class PulseHost : public Host {
public:
    std::shared_ptr<Device> default_input_device() override { return or_null(find(DeviceKind::Input)); }
    std::shared_ptr<Device> default_output_device() override { return or_null(find(DeviceKind::Output)); }
    fw::Result<std::shared_ptr<Device>> find_default(DeviceKind kind, const std::string&) override {
        return find(kind);
    }

private:
    static std::shared_ptr<Device> or_null(fw::Result<std::shared_ptr<Device>> r) { return r ? r.value() : nullptr; }

    static fw::Result<std::shared_ptr<Device>> find(DeviceKind kind) {
        auto conn = connect();
        if (!conn) return std::move(conn).take_error();
        return lookup(*conn.value(), kind);
    }

    static fw::Result<std::shared_ptr<Device>> lookup(Connection& c, DeviceKind kind) {
        ServerNames names;
        Lookup l;
        pa_threaded_mainloop_lock(c.loop());
        bool ok = server_names(c, names);
        if (ok && kind == DeviceKind::Output && !names.sink.empty()) {
            ok = c.run(pa_context_get_sink_info_by_name(c.context(), names.sink.c_str(), &on_sink, &l));
        } else if (ok && kind == DeviceKind::Input) {
            Microphones m{names.source, {}};
            ok = list_microphones(c, m);
            l = m.chosen;
        }
        pa_threaded_mainloop_unlock(c.loop());
        if (!ok) return fw::Error(sound_failure(SoundFailure::NoAnswer));
        if (!l.found)
            return fw::Error(sound_failure(kind == DeviceKind::Input ? SoundFailure::NoMicrophone : SoundFailure::NoOutput));
        return std::shared_ptr<Device>(std::make_shared<PulseDevice>(kind, l.name, l.description,
                                                                     StreamConfig{l.spec.channels, l.spec.rate}, l.monitor));
    }
};

}  // namespace

fw::Result<std::string> microphone_access(const std::string& server) {
    int pa_error = PA_OK;
    auto conn = Connection::open(server.empty() ? nullptr : server.c_str(), &pa_error);
    if (!conn) {
        if (pa_error == PA_ERR_ACCESS) return std::string(kMicDeniedSystem);
        if (pa_error == PA_OK) return std::move(conn).take_error();
        return fw::Error(connect_failure(pa_error));
    }
    auto& c = *conn.value();
    Microphones m;
    pa_threaded_mainloop_lock(c.loop());
    bool ok = list_microphones(c, m);
    pa_threaded_mainloop_unlock(c.loop());
    if (!ok) return fw::Error(sound_failure(SoundFailure::NoAnswer));
    return std::string(m.chosen.found ? kMicGranted : kMicUnknown);
}

std::shared_ptr<Host> default_host() {
    static auto host = std::make_shared<PulseHost>();
    return host;
}

}  // namespace corvanta::audio
