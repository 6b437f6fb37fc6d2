#include "commands/vad_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "commands/clock.h"
#include "framework/log.h"
#include "platform/audio/ring.h"

namespace corvanta::commands {
namespace {

// Said when the device layer cannot tell why there is no microphone.
constexpr const char* kNoInputDevice = "No input audio device";
constexpr uint32_t kSegmentRate = 16000;
constexpr size_t kFrame = 320;
constexpr auto kPause = std::chrono::milliseconds(5);
// Device samples per resampler block at least, as the recorder's (1024 in two halves): a 20 ms
// frame at 8 kHz would give a filter of 80 taps, rolling off from 3.3 kHz.
constexpr size_t kMinBlock = 512;

using vad_detail::log_target;

fw::Json level_or_null(double v) { return std::isfinite(v) ? fw::Json(v) : fw::Json(nullptr); }

void vad_pipeline_thread(fw::App& app, audio::RingConsumer ring, std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<fw::Guarded<VadStatus>> status, std::shared_ptr<fw::Guarded<VadConfig>> config,
                         std::shared_ptr<vad_detail::ResultOrder> order, uint32_t rate,
                         std::optional<vad_detail::SegmentConverter> converter,
                         std::shared_ptr<audio::StreamEnd> stream_end,
                         std::shared_ptr<std::atomic<bool>> ended_by_stream) {
    const size_t n = vad_detail::frame_input_samples(rate);
    std::vector<float> input(n);
    std::vector<float> segment;
    size_t published = 0;  // whole 16 kHz frames whose level has been published
    bool started = false;
    uint64_t t0 = 0;

    app.emit(kVadReadyEvent, fw::Json{{"model", "energy_vad"}});

    // Capture has ended when the stop flag is set or the stream has ended, so once either is
    // seen the ring holds all there will be: the loop takes every whole frame, then the partial
    // one joins the segment.
    for (;;) {
        const bool stopping = stop_flag->load() || stream_end->happened();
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
        fw::log::info(log_target(), "[VadNative] Manual stop flush: " + std::to_string(duration) + "ms, " +
                                        std::to_string(m) + " samples");
        vad_detail::start_worker(app, std::move(taken), std::move(snapshot), duration, std::move(order));
    }
    // Nobody pressed stop: the page learns here that dictation is over, and why. The stream stays
    // in its slot until the next start or stop drops it (never from its own callback).
    if (stream_end->happened() && !stop_flag->load()) {
        const std::string why = stream_end->error();
        {
            auto s = status->lock_ignoring_poison();
            s->is_running = false;
            s->is_speech = false;
            s->current_probability = 0.0f;
            s->audio_level = 0.0f;
        }
        ended_by_stream->store(true);
        fw::log::warn(log_target(), "[VadNative] Dictation ended by its stream: " + why);
        app.emit(kVadStoppedEvent, fw::Json{{"error", why}, {"reason", "stream"}});
    }
    fw::log::info(log_target(), "[VadNative] Thread stopped");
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

}  // namespace vad_detail

VadState::~VadState() { stop_vad_pipeline(*this); }

std::shared_ptr<VadState> make_vad_state(VadConfig config, std::shared_ptr<audio::Host> host) {
    auto s = std::make_shared<VadState>();
    s->config = std::make_shared<fw::Guarded<VadConfig>>(std::move(config));
    s->host = std::move(host);
    return s;
}

fw::Result<bool> start_vad_pipeline(fw::App& app, VadState& state) {
    {
        auto st = state.status->lock();
        if (!st) return std::move(st).take_error();
        if ((*st)->is_running) return true;
    }
    state.stop_flag->store(false);
    state.ended_by_stream->store(false);

    if (!state.host) state.host = audio::default_host();
    auto opened = audio::open_default(state.host, audio::DeviceKind::Input, kNoInputDevice, "Failed to get input config: ");
    if (!opened) return std::move(opened).take_error();
    auto& [device, cfg] = opened.value();
    const uint32_t rate = cfg.sample_rate;
    const uint16_t channels = cfg.channels;
    // A zero rate gives zero-sample frames and a pipeline that never sleeps.
    if (rate == 0) return fw::Error("Failed to get input config: the device reports a sample rate of 0 Hz");
    fw::log::info(log_target(),
                  "[VadNative] Input: rate=" + std::to_string(rate) + "Hz, ch=" + std::to_string(channels));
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
    auto stream_end = std::make_shared<audio::StreamEnd>();
    audio::ErrorCallback on_error = [stream_end](const std::string& e) {
        stream_end->mark(e);
        audio::hand_off([e] { fw::log::error(log_target(), "[VadNative] Stream error: " + e); });
    };
    auto stream = device->build_input_stream(cfg, std::move(on_data), std::move(on_error));
    if (!stream) return fw::Error("Failed to build stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return fw::Error("Failed to start stream: " + played.error());

    // Running before the thread starts: a stream that ends at once has its end said last.
    state.status->lock_ignoring_poison()->is_running = true;
    std::thread thread;
    try {
        thread = std::thread([&app, consumer = std::move(consumer), stop = state.stop_flag, status = state.status,
                              config = state.config, order = state.order, rate, converter = std::move(converter),
                              stream_end, ended = state.ended_by_stream]() mutable {
            try {
                vad_pipeline_thread(app, std::move(consumer), std::move(stop), std::move(status), std::move(config),
                                    std::move(order), rate, std::move(converter), std::move(stream_end),
                                    std::move(ended));
            } catch (...) {
            }
        });
    } catch (const std::system_error& e) {
        state.status->lock_ignoring_poison()->is_running = false;
        return fw::Error(std::string("Failed to start pipeline thread: ") + e.what());
    }

    {
        auto slot = state.input_stream.lock_ignoring_poison();
        slot->reset();
        *slot = std::move(*stream);
    }
    {
        auto slot = state.pipeline_thread.lock_ignoring_poison();
        if (*slot && (*slot)->joinable()) (*slot)->join();  // ended: by the last stop, or by its stream's end
        *slot = std::move(thread);
    }
    fw::log::info(log_target(), "[VadNative] Pipeline started (energy VAD, push-to-talk)");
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

}  // namespace corvanta::commands
