/*
 * Records the default input device into a 16-bit mono WAV file at 16 kHz and offers start, stop,
 * status and read-back as commands. The capture callback mixes the sound to mono and pushes it
 * into a ring; a processing thread pulls chunks out, resamples them and writes the file. Start and
 * stop work on the recorder under its lock, while the two audio sides share small objects with
 * them: the stop flag, the count of lost samples, the stream's end and the outcome. Stopping sets
 * the flag, drops the stream and joins the thread, and the outcome may be read after that join.
 * When the stream ends by itself, the processing thread finishes the file and sends the stopped
 * event.
 */
#include "commands/native_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands/clock.h"
#include "framework/log.h"
#include "platform/audio/levels.h"
#include "platform/audio/resampler.h"
#include "platform/audio/ring.h"
#include "platform/audio/wav.h"
#include "utils/base64.h"
#include "utils/file_io.h"
#include "utils/os_error.h"
#include "utils/utf8.h"

namespace corvanta::commands {
namespace {

namespace log = fw::log;
using Clock = std::chrono::steady_clock;

// Counted in mono samples at the device's own rate, since mixing comes before the ring and
// resampling after it. At 48000 Hz this holds 480000 / 48000 = 10 seconds, the time the processing
// thread may fall behind before samples are lost.
constexpr size_t kRingCapacity = 480000;
constexpr size_t kChunk = 1024;
constexpr size_t kSubChunks = 2;
constexpr uint32_t kOutRate = 16000;
// Shorter than a chunk takes to arrive at usual rates: 1024 samples at 48000 Hz last about 21 ms,
// so polling an almost empty ring delays the file little.
constexpr auto kIdleWait = std::chrono::milliseconds(5);
// How many later seconds a start tries when the file name of this second is taken.
constexpr int kNameAttempts = 1000;

constexpr const char* kNoInputDevice = "No input device available";
constexpr const char* kReadFailed = "Failed to read recording file: ";
constexpr const char* kNoOutputPath = "No output path set";
// "Recording cut short: {error}; the first {seconds} s are kept in {path}"
constexpr const char* kCutShort = "Recording cut short: %s; the first %.1f s are kept in %s";

const log::ModuleTarget target("native_audio");

// A path may hold bytes that are not UTF-8, which JSON cannot carry. The result is for messages
// and payloads; files are opened with the path itself.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.string()); }

uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

using WavHandle = std::shared_ptr<fw::Guarded<std::unique_ptr<audio::WavWriter>>>;
using Buffer = std::shared_ptr<fw::Guarded<std::vector<float>>>;

// Moved whole into the processing thread, which therefore never touches the NativeAudioRecorder.
// That matters because a stop joins the thread while its caller holds the recorder's lock: a
// thread that wanted this lock would never end.
struct ProcessContext {
    std::unique_ptr<audio::FftResampler> resampler;
    audio::RingConsumer ring;
    WavHandle writer;
    Buffer input, output;
    std::shared_ptr<std::atomic<bool>> stop;
    // The length of the output buffer, and so the upper bound for reading from it.
    size_t output_max = 0;
    // Plain fields without a lock: the thread writes them before it ends, and the join in
    // end_recording makes them visible to the stop.
    std::shared_ptr<RecordingOutcome> outcome;
    // Samples the capture thread found no room for, and how many of them are logged.
    std::shared_ptr<std::atomic<uint64_t>> lost;
    uint64_t lost_logged = 0;
    // A stream that ends under the recording: this thread finishes the file and says so.
    std::shared_ptr<StreamCut> cut;
    // Borrowed, not owned: the app must outlive the thread.
    fw::App* app = nullptr;
    std::filesystem::path path;
};

// The file's own length: 16-bit mono at 16 kHz.
uint64_t file_ms(uint64_t data_bytes) { return data_bytes * 1000 / (2 * kOutRate); }

// Used for both ways a recording can end, so the event has one shape. The "error" key is absent,
// not null, when the stream did not end by itself; cut may be null.
fw::Json stopped_payload(uint64_t duration_ms, const std::filesystem::path& path, const StreamCut* cut) {
    fw::Json payload = {{"durationMs", duration_ms}, {"filePath", path_text(path)}};
    if (cut && cut->end.happened()) payload["error"] = cut->end.error();
    return payload;
}

// The capture thread may not log; this thread says what it lost.
void log_lost(ProcessContext& c) {
    // Relaxed is enough, as the number guards no other data. The count only grows, so the
    // difference below cannot wrap: with 1500 lost and 1000 logged, 500 are reported.
    uint64_t n = c.lost->load(std::memory_order_relaxed);
    if (n == c.lost_logged) return;
    log::warn(target(), "[ProcessThread] " + std::to_string(n - c.lost_logged) +
                            " samples lost: the ring buffer was full");
    c.lost_logged = n;
}

// One chunk from the ring to the file; false when less than a chunk is buffered.
bool resample_chunk(ProcessContext& c) {
    // False leaves up to 1023 samples in the ring. While recording, the caller sleeps and tries
    // again; while draining, it ends the loop.
    if (c.ring.occupied_len() < kChunk) return false;
    auto in = c.input->lock();
    auto out = c.output->lock();
    if (!in || !out) {  // cannot happen unless this thread failed earlier; drop the chunk
        float sink[kChunk];
        // The samples must leave the ring even though they are not used: returning true without
        // taking them would keep the drain loop running forever.
        c.ring.pop_slice(sink, kChunk);
        return true;
    }
    auto& inbuf = **in;
    auto& outbuf = **out;
    c.ring.pop_slice(inbuf.data(), kChunk);
    // Asked before process, because it gives the count for the coming call. The output buffer is
    // sized for the largest call, so what lies beyond k does not belong to this chunk.
    size_t k = c.resampler->output_frames_next();
    auto r = c.resampler->process(inbuf, outbuf);
    if (!r) {
        // This chunk is missing from the file, but it has left the ring, so true lets the loop go
        // on with the next one.
        log::error(target(), "[ProcessThread] Resampling error: " + r.error());
        return true;
    }
    if (auto w = c.writer->lock()) {
        auto& writer = **w;
        // After a write failure the chunks are still taken and resampled but no longer written.
        // This keeps the ring from filling up, and since the failed writer is skipped here, the
        // error below is logged once.
        if (writer && !writer->failure()) {
            for (size_t i = 0; i < k && i < c.output_max; ++i)
                if (!writer->write_sample(audio::to_pcm16(outbuf[i]))) break;
            if (writer->failure())
                log::error(target(), "[ProcessThread] Failed to write the recording: " + *writer->failure() +
                                         "; no more audio is written");
        }
    }
    return true;
}

// Runs until a stop or the stream's end, then drains the ring, finalises the file, fills the
// outcome and, if the stream ended by itself, reports it. The order matters: the outcome and the
// reported length need the finished file. The catch around it all is there because an exception
// leaving a thread's function terminates the program.
void process_thread(ProcessContext c) {
    try {
        log::info(target(), "[ProcessThread] Audio processing thread started");
        while (!c.stop->load() && !c.cut->end.happened()) {
            log_lost(c);
            if (!resample_chunk(c)) std::this_thread::sleep_for(kIdleWait);
        }
        // Once more, for samples lost since the last pass of the loop.
        log_lost(c);
        log::info(target(), "[ProcessThread] Draining remaining " + std::to_string(c.ring.occupied_len()) +
                                " samples from ring buffer");
        while (resample_chunk(c)) {
        }
        if (auto w = c.writer->lock()) {
            if (auto& writer = **w) {
                (void)writer->finalize();
                // Read after finalize, so that a failure or size it leaves in the writer is
                // included, and before the reset below destroys the writer.
                c.outcome->write_error = writer->failure();
                c.outcome->data_bytes = writer->data_bytes();
            }
            (*w)->reset();
        }
        // A poisoned writer lock skips the explicit finalisation; releasing the writer finalises it.
        c.writer.reset();
        // A stop that came first says it all; otherwise nobody else will.
        if (c.cut->end.happened() && !c.stop->load()) {
            // The length comes from the bytes written, not from a clock, so it leaves out lost
            // samples: 64000 bytes give 64000 * 1000 / 32000 = 2000 ms.
            const uint64_t ms = file_ms(c.outcome->data_bytes);
            c.cut->reported.store(true);  // first: whoever sees it joins this thread, so the event is out then
            c.app->emit(kRecordingStoppedEvent, stopped_payload(ms, c.path, c.cut.get()));
            log::warn(target(), "[NativeAudioRecorder] Recording ended by its stream, duration=" + std::to_string(ms) +
                                    "ms, saved to: " + path_text(c.path));
        }
        log::info(target(), "[ProcessThread] Audio processing thread finished");
    } catch (...) {
    }
}

// Mono mix and level; runs on the capture thread, so it only stores, pushes and returns.
void recorder_input_callback(audio::RingProducer& ring, fw::Guarded<float>& level, std::atomic<uint64_t>& lost,
                             uint16_t channels, const float* x, size_t n) {
    if (channels <= 1) {
        const float rms = audio::rms(x, n);
        if (auto l = level.lock()) **l = rms;
        // push_slice returns how many samples found room. With 480 offered and 400 stored, 80 are
        // added to the count for the processing thread to log.
        if (size_t stored = ring.push_slice(x, n); stored < n) lost.fetch_add(n - stored, std::memory_order_relaxed);
        return;
    }
    // The level is measured on the mix, the same signal that goes to the file, in the same pass
    // and without a second buffer.
    audio::RmsMeter meter;
    uint64_t dropped = 0;
    const size_t frames = audio::mix_to_mono(x, n, channels, [&](float m) {
        meter.add(m);
        // A push into a full ring returns false and counts as one lost sample. The sum is kept
        // locally, so the shared counter is touched once per callback at most.
        dropped += !ring.push(m);
    });
    if (dropped) lost.fetch_add(dropped, std::memory_order_relaxed);
    // Without a full frame there is nothing to measure, and the last level stays.
    if (frames == 0) return;
    if (auto l = level.lock()) **l = meter.value();
}

// Marking the end is what makes the processing thread leave its loop. The log line goes through
// hand_off because the audio side does not log itself, and it takes its own copy of the text,
// which outlives this call.
void recorder_error_callback(StreamCut& cut, const std::string& error) {
    cut.end.mark(error);
    audio::hand_off([error] { log::error(target(), "[NativeAudioRecorder] Stream error: " + error); });
}

struct OpenedFile {
    std::unique_ptr<audio::WavWriter> writer;
    std::filesystem::path path;
    int64_t ts = 0;
};

// The name has a resolution of one second and lives in a shared folder: never reuse an existing
// file, step to the next second instead, so the timestamp always equals the number in the name.
fw::Result<OpenedFile> create_recording_file(const std::filesystem::path& dir) {
    int64_t ts = clock::unix_seconds_signed();
    std::string last_error;
    std::filesystem::path path;
    // If the name for second 1700000000 is taken, 1700000001 is tried, so ts can run ahead of the
    // clock.
    for (int i = 0; i < kNameAttempts; ++i, ++ts) {
        path = dir / ("corvanta_recording_" + std::to_string(ts) + ".wav");
        std::error_code ec;
        auto w = audio::WavWriter::create(path, &ec);
        if (w) {
            log::info(target(), "[NativeAudioRecorder] Output path: " + path_text(path));
            return OpenedFile{std::move(w.value()), path, ts};
        }
        last_error = w.error();
        // Another error, such as a missing folder, would meet the next name too, so trying on is
        // of no use.
        if (ec != std::errc::file_exists) break;
    }
    log::info(target(), "[NativeAudioRecorder] Output path: " + path_text(path));
    return fw::Error("Failed to create WAV writer: " + last_error);
}

// The flag comes first: the thread leaves its loop on it, and the join would otherwise wait for
// good. Set before the stream goes, it also tells the thread that this end was asked for. Every
// step checks for its object, so an idle recorder passes through unchanged, and no joinable
// std::thread is left to be destroyed, which would terminate the program.
void end_recording(NativeAudioRecorder& r) {
    if (r.stop_flag) r.stop_flag->store(true);
    r.stream.reset();
    if (r.process_handle && r.process_handle->joinable()) r.process_handle->join();
    r.process_handle.reset();
}

// A recording whose processing thread has already said it ended: idle, as after a stop.
void settle(NativeAudioRecorder& r) {
    // Waits for reported, not just for the stream's end: until the processing thread has finished
    // the file, the recording still counts as running.
    if (!r.is_recording || !r.cut || !r.cut->reported.load()) return;
    end_recording(r);
    r.is_recording = false;
    r.start_time.reset();
    r.stop_flag.reset();
    r.outcome.reset();
    r.cut.reset();
    // Kept so that a stop arriving later still gets this file's path.
    if (r.output_path) r.last_output_path = std::exchange(r.output_path, std::nullopt);
}

}  // namespace

// The flag alone can be out of date, because the processing thread cannot clear it when the stream
// ends by itself.
bool recording_now(NativeAudioRecorder& r) {
    settle(r);
    return r.is_recording;
}

NativeAudioRecorder::~NativeAudioRecorder() { end_recording(*this); }

std::shared_ptr<RecorderState> make_recorder_state(std::shared_ptr<audio::Host> host) {
    auto s = std::make_shared<RecorderState>();
    // Built in place, as the recorder can be neither copied nor moved.
    s->recorder = std::make_shared<fw::Guarded<NativeAudioRecorder>>(std::in_place, std::move(host));
    return s;
}

// Everything is built in local variables and put into the recorder after the thread has started. A
// failure on the way therefore leaves it idle, with just sample_rate and channels changed, and the
// locals release the stream and the file. A start during a recording succeeds and changes nothing.
fw::Result<void> start_recording(NativeAudioRecorder& r, fw::App& app) {
    if (recording_now(r)) {
        log::warn(target(), "[NativeAudioRecorder] Already recording, ignoring start request");
        return fw::Ok();
    }
    log::info(target(), "[NativeAudioRecorder] Starting recording...");
    auto opened = audio::open_default(r.host, audio::DeviceKind::Input, kNoInputDevice,
                                      "Failed to get default input config: ", [](const audio::Device& d) {
                                          auto name = d.name();
                                          log::info(target(), "[NativeAudioRecorder] Using input device: " +
                                                                  (name ? *name : std::string("Unknown device")));
                                      });
    if (!opened) return std::move(opened).take_error();
    auto& [device, config] = opened.value();
    r.sample_rate = config.sample_rate;
    r.channels = config.channels;
    log::info(target(), "[NativeAudioRecorder] Sample rate: " + std::to_string(r.sample_rate) +
                            " Hz, Channels: " + std::to_string(r.channels));

    auto file = create_recording_file(app.paths().temp);
    if (!file) return std::move(file).take_error();
    // From here on a failure releases the writer, which finalises the file (a 44-byte WAV).
    auto writer = std::make_shared<fw::Guarded<std::unique_ptr<audio::WavWriter>>>(std::move(file->writer));

    auto [producer, consumer] = audio::make_ring(kRingCapacity);
    auto level = r.level;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto lost = std::make_shared<std::atomic<uint64_t>>(0);
    uint16_t channels = r.channels;
    auto cut = std::make_shared<StreamCut>();
    // The callbacks hold their own shared references and a copy of the channel count, never the
    // recorder, so they need none of its locks.
    auto stream = device->build_input_stream(
        config,
        [ring = producer, level, lost, channels](const float* x, size_t n) mutable {
            recorder_input_callback(ring, *level, *lost, channels, x, n);
        },
        [cut](const std::string& e) { recorder_error_callback(*cut, e); });
    if (!stream) return fw::Error("Failed to build input stream: " + stream.error());
    // Sound flows from here, before the resampler and the thread exist; the ring holds it until
    // the thread begins to read.
    if (auto p = (*stream)->play(); !p) return fw::Error("Failed to start stream: " + p.error());

    log::info(target(), "[NativeAudioRecorder] Creating Fft resampler: " + std::to_string(r.sample_rate) +
                            " Hz -> 16000 Hz");
    auto resampler = audio::FftResampler::create(r.sample_rate, kOutRate, kChunk, kSubChunks);
    if (!resampler) return fw::Error("Failed to create resampler: " + resampler.error());
    size_t output_max = (*resampler)->output_frames_max();
    log::info(target(), "[NativeAudioRecorder] Pre-allocating buffers: input=" + std::to_string(kChunk) +
                            ", output_max=" + std::to_string(output_max));
    ProcessContext ctx{std::move(resampler.value()),
                       std::move(consumer),
                       writer,
                       std::make_shared<fw::Guarded<std::vector<float>>>(std::vector<float>(kChunk, 0.0f)),
                       std::make_shared<fw::Guarded<std::vector<float>>>(std::vector<float>(output_max, 0.0f)),
                       stop,
                       output_max,
                       std::make_shared<RecordingOutcome>(),
                       lost,
                       0,
                       cut,
                       &app,
                       file->path};
    // Taken before ctx is moved into the thread, since this reference is how the stop gets at the
    // result.
    auto outcome = ctx.outcome;
    writer.reset();  // the thread holds the only reference
    std::thread thread;
    try {
        thread = std::thread(process_thread, std::move(ctx));
    } catch (const std::system_error& e) {
        return fw::Error(std::string("Failed to start processing thread: ") + e.what());
    }

    // Nothing below returns an error, so the recorder's fields change together.
    r.stream = std::move(stream.value());
    r.is_recording = true;
    r.start_time = Clock::now();
    r.output_path = file->path;
    r.stop_flag = stop;
    r.outcome = outcome;
    r.cut = cut;
    // Assigning over a joinable std::thread would terminate the program.
    if (r.process_handle && r.process_handle->joinable()) r.process_handle->join();  // ended by the last stop
    r.process_handle = std::move(thread);

    fw::Json payload = {{"outputPath", path_text(file->path)}, {"sampleRate", r.sample_rate}, {"timestamp", file->ts}};
    app.emit(kRecordingStartedEvent, payload);
    log::info(target(), "[NativeAudioRecorder] Recording started successfully");
    return fw::Ok();
}

// When idle, this is not an error: the caller gets the last path, including that of a recording
// which ended with its stream. Otherwise the recorder is made idle before any result is looked at,
// so a failed stop does not leave it recording.
fw::Result<std::filesystem::path> stop_recording(NativeAudioRecorder& r, fw::App& app) {
    if (!recording_now(r)) {
        log::warn(target(), "[NativeAudioRecorder] Not recording, ignoring stop request");
        return r.last_output_path.value_or(std::filesystem::path());
    }
    log::info(target(), "[NativeAudioRecorder] Stopping recording...");
    end_recording(r);
    r.is_recording = false;
    r.start_time.reset();
    r.stop_flag.reset();
    auto path = std::exchange(r.output_path, std::nullopt);
    // Complete by now, as end_recording has joined the thread that fills it.
    auto outcome = std::exchange(r.outcome, nullptr);
    auto cut = std::exchange(r.cut, nullptr);
    if (!path) return fw::Error(kNoOutputPath);
    r.last_output_path = *path;
    // A write failure becomes the command's error, and no stopped event is sent from here; the
    // part already written stays on disk.
    if (outcome && outcome->write_error) {
        std::string where = path_text(*path);
        // The fixed words of kCutShort take 48 characters, so 64 leaves 16 for the seconds and the
        // closing null.
        std::string text(64 + outcome->write_error->size() + where.size(), '\0');
        int n = std::snprintf(text.data(), text.size(), kCutShort, outcome->write_error->c_str(),
                              static_cast<double>(outcome->data_bytes) / 2.0 / kOutRate, where.c_str());
        // snprintf returns the length without the null, or a negative number on failure, which
        // gives an empty text. The min covers a cut-off result, where n is larger than what was
        // stored.
        text.resize(n > 0 ? std::min(static_cast<size_t>(n), text.size() - 1) : 0);
        return fw::Error(text);
    }
    // The thread may have met the stream's end after the stop flag was set, and said so then.
    if (cut && cut->reported.load()) return *path;
    const uint64_t duration_ms = file_ms(outcome ? outcome->data_bytes : 0);
    // The stream may have ended while the thread already saw the stop flag. The thread then stays
    // silent, and this event carries the error.
    app.emit(kRecordingStoppedEvent, stopped_payload(duration_ms, *path, cut.get()));
    log::info(target(), "[NativeAudioRecorder] Recording stopped, duration=" + std::to_string(duration_ms) +
                            "ms, saved to: " + path_text(*path));
    return *path;
}

namespace {

// True also when a recording was already running. The lock is held throughout, so a start and a
// stop cannot overlap.
fw::Result<bool> native_audio_start(fw::App& app, RecorderState& state) {
    auto lock = state.recorder->lock();
    if (!lock) return std::move(lock).take_error();
    auto r = start_recording(**lock, app);
    if (!r) return std::move(r).take_error();
    return true;
}

fw::Result<std::string> native_audio_stop(fw::App& app, RecorderState& state) {
    auto lock = state.recorder->lock();
    if (!lock) return std::move(lock).take_error();
    auto r = stop_recording(**lock, app);
    if (!r) return std::move(r).take_error();
    return path_text(*r);
}

fw::Result<NativeAudioStatus> native_audio_status(RecorderState& state) {
    auto lock = state.recorder->lock();
    if (!lock) return std::move(lock).take_error();
    auto& r = **lock;
    // Before the fields are read, so a recording ended by its stream shows as not recording, with
    // duration 0.
    settle(r);
    NativeAudioStatus s;
    // Time since the start by the steady clock, while the stopped event gives the file's length;
    // the two can differ.
    s.duration_ms = r.start_time ? elapsed_ms(*r.start_time) : 0;
    auto level = r.level->lock();
    if (!level) return std::move(level).take_error();
    s.rms = **level;
    s.recording = r.is_recording;
    return s;
}

fw::Result<std::string> native_audio_read_file(std::string file_path) {
    // Opened without waiting: a FIFO or a device is refused, never read.
    OwnedFd fd(::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fw::Error(kReadFailed + os_error_text(errno));
    auto bytes = read_capped(fd.get(), kMaxRecordingFile, kReadFailed);
    if (!bytes) return std::move(bytes).take_error();
    // Base64 turns 3 bytes into 4 characters, so a file at the 256 MiB cap becomes about 358
    // million characters.
    auto text = base64::encode(*bytes);
    log::info(target(), "[native_audio_read_file] Read " + std::to_string(bytes->size()) + " bytes from " +
                            lossy_utf8(file_path) + ", base64 length: " + std::to_string(text.size()));
    return text;
}

}  // namespace

// The binders after each function supply its parameters in order, so a change to a signature needs
// the same change here.
void declare_native_audio(fw::CommandTable& t) {
    t.add("native_audio_start", native_audio_start, fw::app_handle, fw::state<RecorderState>("state"));
    t.add("native_audio_stop", native_audio_stop, fw::app_handle, fw::state<RecorderState>("state"));
    t.add("native_audio_status", native_audio_status, fw::state<RecorderState>("state"));
    t.add("native_audio_read_file", native_audio_read_file, fw::arg<std::string>("filePath"));
}

}  // namespace corvanta::commands
