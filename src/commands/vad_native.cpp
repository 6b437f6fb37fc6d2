#include "commands/vad_native.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "commands/clock.h"
#include "commands/whisper_client.h"
#include "framework/log.h"
#include "platform/audio/wav.h"
#include "utils/file_io.h"
#include "utils/utf8.h"

namespace corvanta::commands {
namespace {

constexpr const char* kModule = "vad_native";
// Said when the device layer cannot tell why there is no microphone.
constexpr const char* kNoInputDevice = "No input audio device";
constexpr uint32_t kSegmentRate = 16000;
constexpr size_t kFrame = 320;
constexpr auto kPause = std::chrono::milliseconds(5);
// Device samples per resampler block at least, as the recorder's (1024 in two halves): a 20 ms
// frame at 8 kHz would give a filter of 80 taps, rolling off from 3.3 kHz.
constexpr size_t kMinBlock = 512;
constexpr const char* kPolished = "polished";
// Failed segments wait here, in the data folder, for Try again (a file transcription, which
// deletes the file when it succeeds) or Discard; the page lists the folder.
constexpr const char* kKeptFolder = "dictation";
constexpr mode_t kKeptFolderMode = 0700;
constexpr mode_t kKeptFileMode = 0600;
constexpr const char* kNotKept = "Not a kept dictation: ";

const fw::log::ModuleTarget target(kModule);

fw::Json level_or_null(double v) { return std::isfinite(v) ? fw::Json(v) : fw::Json(nullptr); }

http::Limits worker_limits(const fw::App& app) {
    return http::Limits{{}, std::chrono::milliseconds(speech::kTranscribeLimit), &app.stopping()};
}

// A segment handed to a worker; one that never reaches an upload (no worker could be started,
// or the runtime stopped before the task ran) is kept for another try when it goes.
struct PendingSegment {
    PendingSegment(fw::App& a, std::vector<float> s, uint64_t t, std::shared_ptr<vad_detail::ResultOrder> o)
        : app(a), samples(std::move(s)), timestamp(t), order(std::move(o)), ticket(order->take_ticket()) {}
    PendingSegment(const PendingSegment&) = delete;
    PendingSegment& operator=(const PendingSegment&) = delete;
    ~PendingSegment() {
        if (!taken) vad_detail::keep_and_log(app, samples, timestamp);
        if (!settled) order->drop(app, ticket);  // later segments need not wait for this one
    }
    fw::App& app;
    std::vector<float> samples;
    uint64_t timestamp;
    std::shared_ptr<vad_detail::ResultOrder> order;
    uint64_t ticket;
    bool taken = false;
    bool settled = false;
};

// The upload runs as a task of the app's runtime, which joins it before the app goes away.
void start_worker(fw::App& app, std::vector<float> segment, VadConfig config, uint64_t duration_ms,
                  std::shared_ptr<vad_detail::ResultOrder> order) {
    auto pending = std::make_shared<PendingSegment>(app, std::move(segment), clock::unix_millis(), order);
    bool queued = false;
    try {
        queued = app.runtime().spawn([&app, pending, config = std::move(config), duration_ms]() mutable {
            pending->taken = true;
            vad_detail::transcription_worker(app, std::move(pending->samples), std::move(config), pending->timestamp,
                                             duration_ms, worker_limits(app), pending->order.get(), pending->ticket);
            pending->settled = true;
        });
    } catch (const std::exception& e) {
        std::string text = std::string("Failed to start transcription worker: ") + e.what();
        fw::log::error(target(), "[VadNative] Whisper error: " + text);
        const uint64_t ticket = pending->ticket;
        pending->settled = true;
        pending.reset();  // kept before the page hears of the failure, so that it finds the file
        order->deliver(app, ticket, kTranscriptionErrorEvent, fw::Json{{"error", text}});
        return;
    }
    if (!queued) fw::log::info(target(), "[VadNative] Segment not sent: the program is stopping");
}

void vad_pipeline_thread(fw::App& app, audio::RingConsumer ring, std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<fw::Guarded<VadStatus>> status, std::shared_ptr<fw::Guarded<VadConfig>> config,
                         std::shared_ptr<vad_detail::ResultOrder> order, uint32_t rate,
                         std::optional<vad_detail::SegmentConverter> converter) {
    const size_t n = vad_detail::frame_input_samples(rate);
    std::vector<float> input(n);
    std::vector<float> segment;
    size_t published = 0;  // whole 16 kHz frames whose level has been published
    bool started = false;
    uint64_t t0 = 0;

    app.emit(kVadReadyEvent, fw::Json{{"model", "energy_vad"}});

    // Capture has ended when the stop flag is set, so once it is seen the ring holds all there
    // will be: the loop takes every whole frame, then the partial one joins the segment.
    for (;;) {
        const bool stopping = stop_flag->load();
        if (ring.occupied_len() < n) {
            if (stopping) break;
            std::this_thread::sleep_for(kPause);
            continue;
        }
        const size_t k = ring.pop_slice(input.data(), n);
        const float level = vad_detail::rms(input.data(), k);
        status->lock_ignoring_poison()->audio_level = level;

        if (converter) converter->push(input.data(), k, segment);
        else segment.insert(segment.end(), input.data(), input.data() + k);
        // The resampler's delay can leave a frame's last samples for the next one.
        const size_t whole = segment.size() / kFrame;
        if (whole > published) {
            const float p = vad_detail::rms(segment.data() + (whole - 1) * kFrame, kFrame);
            status->lock_ignoring_poison()->current_probability = p;
            published = whole;
        }

        if (!started) {
            t0 = clock::unix_millis();
            status->lock_ignoring_poison()->is_speech = true;
            fw::OJson start;
            start["event_type"] = "speech_start";
            start["timestamp"] = clock::unix_millis();
            start["duration_ms"] = nullptr;
            start["audio_level"] = fw::f32(level);
            app.emit(kSpeechStartEvent, start);
            started = true;
        }
    }

    if (started) {
        // The partial frame, then what the resampler held back; the last frame padded with silence.
        const size_t rest = ring.pop_slice(input.data(), n);
        if (converter) converter->finish(input.data(), rest, segment);
        else segment.insert(segment.end(), input.data(), input.data() + rest);
        segment.resize((segment.size() + kFrame - 1) / kFrame * kFrame, 0.0f);
        const uint64_t now = clock::unix_millis();
        const uint64_t duration = now > t0 ? now - t0 : 0;
        std::vector<float> taken = std::move(segment);
        const size_t m = taken.size();
        const float tail = vad_detail::rms(taken.data() + (m - kFrame), kFrame);
        {
            auto s = status->lock_ignoring_poison();
            s->is_speech = false;
            s->speech_segments_count += 1;  // wraps
        }
        app.emit(kSpeechEndEvent, fw::Json{{"audio_level", level_or_null(static_cast<double>(tail))},
                                            {"audio_samples", m},
                                            {"duration_ms", duration},
                                            {"event_type", "speech_end_manual_stop"},
                                            {"timestamp", clock::unix_millis()}});
        VadConfig snapshot = *config->lock_ignoring_poison();
        fw::log::info(target(), "[VadNative] Manual stop flush: " + std::to_string(duration) + "ms, " +
                                    std::to_string(m) + " samples");
        start_worker(app, std::move(taken), std::move(snapshot), duration, std::move(order));
    }
    fw::log::info(target(), "[VadNative] Thread stopped");
}

// A token given replaces the stored one (an empty one too); none keeps it.
void take_token(VadConfig& c, std::optional<std::string> authToken) {
    if (authToken) {
        fw::log::info(target(), "[VadNative] auth_token=" + std::to_string(authToken->size()) + " chars, has_key=true");
        c.api_key = std::move(*authToken);
    } else {
        fw::log::warn(target(), std::string("[VadNative] auth_token=None, has_key=") +
                                    (c.api_key.empty() ? "false" : "true"));
    }
}

// A file the pipeline kept: a "dictation-*.wav" right in the data folder's kept folder.
bool is_kept_segment(const fw::App& app, const std::filesystem::path& file) {
    if (!app.paths_error().empty()) return false;
    std::error_code ec;
    const auto dir = std::filesystem::canonical(app.paths().app_data / kKeptFolder, ec);
    if (ec) return false;
    const auto path = std::filesystem::canonical(file, ec);
    if (ec || path.parent_path() != dir || !std::filesystem::is_regular_file(path, ec)) return false;
    const std::string name = path.filename().string();
    return name.starts_with("dictation-") && name.ends_with(".wav");
}

std::optional<std::string> utf8_env(const fw::EnvFn& env, const char* name) {
    auto v = env(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace

namespace vad_detail {

size_t frame_input_samples(uint32_t rate) {
    if (rate == kSegmentRate) return kFrame;
    const double w = static_cast<double>(kSegmentRate) / static_cast<double>(rate);
    const double n = std::ceil(static_cast<double>(kFrame) / w);
    if (!(n > 0)) return 0;
    if (n >= 18446744073709551615.0) return SIZE_MAX;
    return static_cast<size_t>(n);
}

fw::Result<SegmentConverter> SegmentConverter::create(uint32_t rate, size_t frame_input) {
    auto r = audio::FftResampler::create(rate, kSegmentRate, frame_input, frame_input > 1 ? 2 : 1, kMinBlock);
    if (!r) return std::move(r).take_error();
    return SegmentConverter(std::move(*r), rate, frame_input);
}

SegmentConverter::SegmentConverter(std::unique_ptr<audio::FftResampler> r, uint32_t rate, size_t chunk)
    : resampler_(std::move(r)),
      out_(std::max(resampler_->output_frames_max(), 2 * resampler_->block_output())),
      rate_(rate),
      chunk_(chunk),
      skip_(static_cast<size_t>(std::lround(resampler_->delay_frames()))) {}

void SegmentConverter::take(size_t produced, std::vector<float>& segment, uint64_t limit) {
    const size_t drop = std::min(skip_, produced);
    skip_ -= drop;
    const uint64_t room = limit > emitted_ ? limit - emitted_ : 0;
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(produced - drop, room));
    segment.insert(segment.end(), out_.begin() + drop, out_.begin() + drop + keep);
    emitted_ += keep;
}

void SegmentConverter::push(const float* in, size_t k, std::vector<float>& segment) {
    auto produced = resampler_->process({in, k}, out_);
    if (!produced) return;  // k is always the chunk the resampler was made for
    in_ += k;
    take(*produced, segment, UINT64_MAX);
}

void SegmentConverter::finish(const float* rest, size_t r, std::vector<float>& segment) {
    in_ += std::min(r, chunk_);
    const uint64_t want = (in_ * kSegmentRate + rate_ / 2) / rate_;
    if (r > 0) {
        // The resampler takes whole chunks: silence after the samples, cut off at `want`.
        std::vector<float> padded(chunk_, 0.0f);
        std::copy_n(rest, std::min(r, chunk_), padded.begin());
        if (auto produced = resampler_->process(padded, out_)) take(*produced, segment, want);
    }
    if (auto produced = resampler_->flush(out_)) take(*produced, segment, want);
    if (emitted_ < want) segment.resize(segment.size() + static_cast<size_t>(want - emitted_), 0.0f);
    emitted_ = want;
}

int16_t segment_pcm16(float x) {
    float c = std::isnan(x) ? x : std::fmin(std::fmax(x, -1.0f), 1.0f);
    const float scale = c < 0.0f ? 32768.0f : 32767.0f;
    const float v = c * scale;
    if (std::isnan(v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

fw::Result<std::string> segment_wav(const std::vector<float>& samples) {
    const uint64_t data = static_cast<uint64_t>(samples.size()) * 2;
    // Past this the RIFF sizes would wrap and the service would get a lying header.
    if (data > audio::kWavMaxDataBytes)
        return fw::Error("Segment too long for a WAV file: " + std::to_string(samples.size()) + " samples");
    std::string out(audio::kWavHeaderBytes + data, '\0');
    const auto header = audio::wav_header(static_cast<uint32_t>(data));
    std::memcpy(out.data(), header.data(), header.size());
    char* p = out.data() + audio::kWavHeaderBytes;
    for (float x : samples) {
        const auto v = static_cast<uint16_t>(segment_pcm16(x));
        *p++ = static_cast<char>(v & 0xFF);
        *p++ = static_cast<char>(v >> 8);
    }
    return out;
}

fw::Result<std::pair<std::string, std::string>> transcribe_samples(const std::vector<float>& samples,
                                                                   const VadConfig& config, http::Limits limits) {
    auto wav = segment_wav(samples);
    if (!wav) return std::move(wav).take_error();
    return transcribe_wav(std::move(*wav), config, limits);
}

fw::Result<std::pair<std::string, std::string>> transcribe_wav(std::string wav, const VadConfig& config,
                                                               http::Limits limits) {
    auto form = speech::build_form(
        {std::move(wav), "recording.wav", "audio/wav", config.language, config.prompt, config.hotwords});
    auto client = http::Client::create();
    if (!client) return fw::Error("HTTP client error: " + client.error());
    auto body = speech::post_form(std::move(*client), config.api_url, config.api_key, std::move(form), limits);
    if (!body) return std::move(body).take_error();
    auto texts = speech::read_whisper_lenient(*body);
    if (!texts) return fw::Error(speech::kParseFailed + texts.error());
    return texts;
}

fw::Result<std::filesystem::path> keep_segment(const fw::App& app, const std::vector<float>& samples,
                                               uint64_t timestamp) {
    if (!app.paths_error().empty()) return fw::Error("no data folder: " + app.paths_error());
    const auto dir = app.paths().app_data / kKeptFolder;
    std::error_code ec;
    std::filesystem::create_directories(app.paths().app_data, ec);
    if (ec) return fw::Error(ec.message());
    if (::mkdir(dir.c_str(), kKeptFolderMode) != 0 && errno != EEXIST) return fw::Error(std::strerror(errno));
    if (::chmod(dir.c_str(), kKeptFolderMode) != 0) return fw::Error(std::strerror(errno));
    auto wav = segment_wav(samples);
    if (!wav) return std::move(wav).take_error();
    // Unique within a run by the counter, across runs by the time.
    static std::atomic<uint32_t> kept{0};
    const auto path = dir / ("dictation-" + std::to_string(timestamp) + "-" + std::to_string(kept++) + ".wav");
    if (auto w = replace_file_atomically(path.string(), *wav, kKeptFileMode); !w) return std::move(w).take_error();
    return path;
}

void keep_and_log(const fw::App& app, const std::vector<float>& samples, uint64_t timestamp) {
    if (auto kept = keep_segment(app, samples, timestamp))
        fw::log::info(target(), "[VadNative] Segment kept for another try: " + kept->string());
    else
        fw::log::error(target(), "[VadNative] Failed to keep the segment: " + kept.error());
}

uint64_t ResultOrder::take_ticket() {
    std::lock_guard<std::mutex> l(m_);
    return next_ticket_++;
}

void ResultOrder::deliver(fw::App& app, uint64_t ticket, std::string event, fw::Json payload) {
    settle(app, ticket, std::make_pair(std::move(event), std::move(payload)));
}

void ResultOrder::drop(fw::App& app, uint64_t ticket) { settle(app, ticket, std::nullopt); }

void ResultOrder::settle(fw::App& app, uint64_t ticket,
                         std::optional<std::pair<std::string, fw::Json>> outcome) {
    std::lock_guard<std::mutex> l(m_);
    if (ticket < next_out_ || waiting_.count(ticket)) return;  // settled once already
    waiting_[ticket] = std::move(outcome);
    // Sent under the lock (emit never blocks), so two workers cannot swap what they release.
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_out_; it = waiting_.erase(it)) {
        if (it->second) app.emit(it->second->first, it->second->second);
        ++next_out_;
    }
}

void transcription_worker(fw::App& app, std::vector<float> samples, VadConfig config, uint64_t timestamp,
                          uint64_t duration_ms, http::Limits limits, ResultOrder* order, uint64_t ticket) {
    auto send = [&](const char* event, fw::Json payload) {
        if (order) order->deliver(app, ticket, event, std::move(payload));
        else app.emit(event, payload);
    };
    app.emit(kTranscribingEvent, fw::Json{{"timestamp", timestamp}});
    auto r = transcribe_samples(samples, config, limits);
    if (!r) {
        fw::log::error(target(), "[VadNative] Whisper error: " + r.error());
        // Kept before the page hears of the failure, so that it finds the file.
        keep_and_log(app, samples, timestamp);
        send(kTranscriptionErrorEvent, fw::Json{{"error", r.error()}});
        return;
    }
    auto& [text, processed] = *r;
    const std::string& output = config.output_mode == kPolished ? processed : text;
    fw::log::info(target(), "[VadNative] Transcription: " + std::to_string(output.size()) + " chars");
    send(kTranscriptionResultEvent, fw::Json{{"duration_ms", duration_ms},
                                             {"output", output},
                                             {"processed_text", processed},
                                             {"text", text}});
}

}  // namespace vad_detail

VadConfig make_vad_config(const fw::EnvFn& env, const std::string& default_api_url) {
    VadConfig c;
    c.api_url = utf8_env(env, "WHISPER_API_URL").value_or(default_api_url);
    c.api_key = utf8_env(env, "WHISPER_API_KEY").value_or("");
    return c;
}

VadState::~VadState() { stop_vad_pipeline(*this); }

std::shared_ptr<VadState> make_vad_state(VadConfig config, std::shared_ptr<audio::Host> host) {
    auto s = std::make_shared<VadState>();
    s->config = std::make_shared<fw::Guarded<VadConfig>>(std::move(config));
    s->host = std::move(host);
    return s;
}

fw::Result<bool> vad_native_start(fw::App& app, std::optional<std::string> authToken,
                                  std::optional<std::string> language, std::optional<std::string> prompt,
                                  std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                  VadState& state) {
    std::lock_guard<std::mutex> life(state.lifecycle);
    {
        auto cfg = state.config->lock();
        if (!cfg) return std::move(cfg).take_error();
        auto& c = **cfg;
        take_token(c, std::move(authToken));
        if (language) c.language = std::move(*language);
        if (prompt) c.prompt = std::move(*prompt);
        if (hotwords) c.hotwords = std::move(*hotwords);
        if (outputMode) c.output_mode = std::move(*outputMode);
    }
    {
        auto st = state.status->lock();
        if (!st) return std::move(st).take_error();
        if ((*st)->is_running) return true;
    }
    state.stop_flag->store(false);

    if (!state.host) state.host = audio::default_host();
    auto opened = audio::open_default(state.host, audio::DeviceKind::Input, kNoInputDevice, "Failed to get input config: ");
    if (!opened) return std::move(opened).take_error();
    auto& [device, cfg] = opened.value();
    const uint32_t rate = cfg.sample_rate;
    const uint16_t channels = cfg.channels;
    // A zero rate gives zero-sample frames and a pipeline that never sleeps.
    if (rate == 0) return fw::Error("Failed to get input config: the device reports a sample rate of 0 Hz");
    fw::log::info(target(), "[VadNative] Input: rate=" + std::to_string(rate) + "Hz, ch=" + std::to_string(channels));
    std::optional<vad_detail::SegmentConverter> converter;
    if (rate != kSegmentRate) {
        auto c = vad_detail::SegmentConverter::create(rate, vad_detail::frame_input_samples(rate));
        if (!c) return fw::Error("Failed to create resampler: " + c.error());
        converter = std::move(*c);
    }

    auto [producer, consumer] = audio::make_ring(static_cast<size_t>(rate) * 5);
    audio::InputCallback on_data = [producer = std::move(producer), channels](const float* x, size_t count) mutable {
        if (channels < 2) {
            producer.push_slice(x, count);
            return;
        }
        audio::mix_to_mono(x, count, channels, [&producer](float m) { producer.push(m); });
    };
    audio::ErrorCallback on_error = [](const std::string& e) {
        audio::hand_off([e] { fw::log::error(target(), "[VadNative] Stream error: " + e); });
    };
    auto stream = device->build_input_stream(cfg, std::move(on_data), std::move(on_error));
    if (!stream) return fw::Error("Failed to build stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return fw::Error("Failed to start stream: " + played.error());

    std::thread thread;
    try {
        thread = std::thread([&app, consumer = std::move(consumer), stop = state.stop_flag, status = state.status,
                              config = state.config, order = state.order, rate,
                              converter = std::move(converter)]() mutable {
            try {
                vad_pipeline_thread(app, std::move(consumer), std::move(stop), std::move(status), std::move(config),
                                    std::move(order), rate, std::move(converter));
            } catch (...) {
            }
        });
    } catch (const std::system_error& e) {
        return fw::Error(std::string("Failed to start pipeline thread: ") + e.what());
    }

    {
        auto slot = state.input_stream.lock_ignoring_poison();
        slot->reset();
        *slot = std::move(*stream);
    }
    {
        auto slot = state.pipeline_thread.lock_ignoring_poison();
        if (*slot && (*slot)->joinable()) (*slot)->join();  // cannot run: a start follows a stop
        *slot = std::move(thread);
    }
    state.status->lock_ignoring_poison()->is_running = true;
    fw::log::info(target(), "[VadNative] Pipeline started (energy VAD, push-to-talk)");
    return true;
}

void stop_vad_pipeline(VadState& state) {
    std::lock_guard<std::mutex> life(state.lifecycle);
    {
        std::unique_ptr<audio::Stream> stream;
        {
            auto slot = state.input_stream.lock_ignoring_poison();
            stream = std::move(*slot);
        }
        stream.reset();  // capture has ended once this returns
    }
    // Only now: the pipeline takes what is in the ring when it sees the flag, and nothing more comes.
    state.stop_flag->store(true);
    {
        auto slot = state.pipeline_thread.lock_ignoring_poison();
        if (*slot && (*slot)->joinable()) (*slot)->join();
        slot->reset();
    }
    auto s = state.status->lock_ignoring_poison();
    s->is_running = false;
    s->is_speech = false;
    s->current_probability = 0.0f;
    s->audio_level = 0.0f;
}

fw::Result<fw::Json> vad_native_retry(fw::App& app, std::string filePath, std::optional<std::string> authToken,
                                      VadState& state) {
    if (!is_kept_segment(app, filePath)) return fw::Error(kNotKept + filePath);
    auto wav = read_whole_file(filePath);
    if (!wav) return fw::Error("Failed to read audio file '" + filePath + "': " + wav.error());
    VadConfig snapshot;
    {
        auto cfg = state.config->lock();
        if (!cfg) return std::move(cfg).take_error();
        take_token(**cfg, std::move(authToken));
        snapshot = **cfg;
    }
    fw::log::info(target(), "[VadNative] Retrying kept segment: " + filePath);
    auto r = vad_detail::transcribe_wav(std::move(*wav), snapshot, worker_limits(app));
    if (!r) {
        fw::log::error(target(), "[VadNative] Whisper error: " + r.error());
        return std::move(r).take_error();
    }
    ::unlink(filePath.c_str());
    auto& [text, processed] = *r;
    const std::string& output = snapshot.output_mode == kPolished ? processed : text;
    return fw::Json{{"output", output}, {"processed_text", processed}, {"text", text}};
}

bool vad_native_stop(VadState& state) {
    stop_vad_pipeline(state);
    fw::log::info(target(), "[VadNative] Stopped");
    return true;
}

fw::Result<VadStatus> vad_native_status(VadState& state) {
    auto s = state.status->lock();
    if (!s) return std::move(s).take_error();
    return **s;
}

fw::Result<bool> vad_configure(std::optional<std::string> language, std::optional<std::string> prompt,
                               std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                               std::optional<std::string> whisperModel, std::optional<uint64_t> silenceThresholdMs,
                               std::optional<bool> useLocal, VadState& state) {
    auto cfg = state.config->lock();
    if (!cfg) return std::move(cfg).take_error();
    auto& c = **cfg;
    if (language) c.language = std::move(*language);
    if (prompt) c.prompt = std::move(*prompt);
    if (hotwords) c.hotwords = std::move(*hotwords);
    if (outputMode) c.output_mode = std::move(*outputMode);
    if (silenceThresholdMs) c.silence_threshold_ms = *silenceThresholdMs;
    if (useLocal) c.use_local = *useLocal;
    if (whisperModel) c.whisper_model = std::move(*whisperModel);
    fw::log::info(target(), "[VadNative] Config updated: lang=" + c.language + ", mode=" + c.output_mode +
                                ", silence=" + std::to_string(c.silence_threshold_ms) + "ms, local=" +
                                (c.use_local ? "true" : "false") + ", model=" + c.whisper_model);
    return true;
}

fw::Result<bool> vad_set_mode(bool enabled, ShortcutState& shortcuts) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    (*reg)->vad_mode = enabled;
    fw::log::info(target(), std::string("[VadNative] VAD mode set to: ") + (enabled ? "true" : "false"));
    return true;
}

void declare_vad_native(fw::CommandTable& t) {
    using OptText = std::optional<std::string>;
    t.add("vad_native_start", vad_native_start, fw::app_handle, fw::arg<OptText>("authToken"),
          fw::arg<OptText>("language"), fw::arg<OptText>("prompt"), fw::arg<OptText>("hotwords"),
          fw::arg<OptText>("outputMode"), fw::state<VadState>("state"));
    t.add("vad_native_stop", vad_native_stop, fw::state<VadState>("state"));
    t.add("vad_native_retry", vad_native_retry, fw::app_handle, fw::arg<std::string>("filePath"),
          fw::arg<OptText>("authToken"), fw::state<VadState>("state"));
    t.add("vad_native_status", vad_native_status, fw::state<VadState>("state"));
    t.add("vad_configure", vad_configure, fw::arg<OptText>("language"), fw::arg<OptText>("prompt"),
          fw::arg<OptText>("hotwords"), fw::arg<OptText>("outputMode"), fw::arg<OptText>("whisperModel"),
          fw::arg<std::optional<uint64_t>>("silenceThresholdMs"), fw::arg<std::optional<bool>>("useLocal"),
          fw::state<VadState>("state"));
    t.add("vad_set_mode", vad_set_mode, fw::arg<bool>("enabled"), fw::state<ShortcutState>("shortcutState"));
}

}  // namespace corvanta::commands
