#include "commands/dictation_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "commands/clock.h"
#include "commands/native_audio.h"
#include "commands/whisper_client.h"
#include "framework/log.h"
#include "platform/audio/wav.h"
#include "utils/file_io.h"

namespace corvanta::commands {
namespace {

constexpr const char* kModule = "vad_native";
constexpr const char* kPolished = "polished";
// Failed segments wait here, in the data folder, for Try again (a file transcription, which
// deletes the file when it succeeds) or Discard; the page lists the folder.
constexpr const char* kKeptFolder = "dictation";
constexpr mode_t kKeptFolderMode = 0700;
constexpr mode_t kKeptFileMode = 0600;
constexpr const char* kNotKept = "Not a kept dictation: ";

using vad_detail::log_target;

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

// What the page pastes: the polished text when the dictation asked for it.
const std::string& output_of(const VadConfig& config, const std::string& text, const std::string& processed) {
    return config.output_mode == kPolished ? processed : text;
}

}  // namespace

namespace vad_detail {

const fw::log::ModuleTarget log_target(kModule);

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
        fw::log::info(log_target(), "[VadNative] Segment kept for another try: " + kept->string());
    else
        fw::log::error(log_target(), "[VadNative] Failed to keep the segment: " + kept.error());
}

fw::Result<KeptSegment> read_kept_segment(const fw::App& app, const std::string& path) {
    auto refused = [&] { return fw::Error(kNotKept + path); };
    if (!app.paths_error().empty()) return refused();
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    if (!name.starts_with("dictation-") || !name.ends_with(".wav")) return refused();
    KeptSegment k;
    k.folder = OwnedFd(
        ::open((app.paths().app_data / kKeptFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The path's own folder is the kept one, however the path spells it.
    const auto parent = file.parent_path();
    OwnedFd given(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder_st{}, given_st{};
    if (!k.folder || !given || ::fstat(k.folder.get(), &folder_st) != 0 || ::fstat(given.get(), &given_st) != 0 ||
        folder_st.st_dev != given_st.st_dev || folder_st.st_ino != given_st.st_ino)
        return refused();
    // Opened once, by its name in the folder checked: a link put in its place is not followed.
    OwnedFd fd(::openat(k.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();
    auto wav = read_capped(fd.get(), kMaxRecordingFile, "Failed to read audio file '" + path + "': ");
    if (!wav) return std::move(wav).take_error();
    k.wav = std::move(*wav);
    k.name = name;
    k.dev = st.st_dev;
    k.ino = st.st_ino;
    return k;
}

fw::Result<fw::Json> retry_kept_segment(fw::App& app, const std::string& path, KeptSegment kept,
                                        const VadConfig& config) {
    fw::log::info(log_target(), "[VadNative] Retrying kept segment: " + path);
    auto r = transcribe_wav(std::move(kept.wav), config, worker_limits(app));
    if (!r) {
        fw::log::error(log_target(), "[VadNative] Whisper error: " + r.error());
        return std::move(r).take_error();
    }
    // The name may stand for another file by now: only the one that was sent goes.
    struct stat st{};
    if (::fstatat(kept.folder.get(), kept.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == kept.dev &&
        st.st_ino == kept.ino)
        ::unlinkat(kept.folder.get(), kept.name.c_str(), 0);
    auto& [text, processed] = *r;
    const std::string& output = output_of(config, text, processed);
    return fw::Json{{"output", output}, {"processed_text", processed}, {"text", text}};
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
        fw::log::error(log_target(), "[VadNative] Whisper error: " + r.error());
        // Kept before the page hears of the failure, so that it finds the file.
        keep_and_log(app, samples, timestamp);
        send(kTranscriptionErrorEvent, fw::Json{{"error", r.error()}});
        return;
    }
    auto& [text, processed] = *r;
    const std::string& output = output_of(config, text, processed);
    fw::log::info(log_target(), "[VadNative] Transcription: " + std::to_string(output.size()) + " chars");
    send(kTranscriptionResultEvent, fw::Json{{"duration_ms", duration_ms},
                                             {"output", output},
                                             {"processed_text", processed},
                                             {"text", text}});
}

// The upload runs as a task of the app's runtime, which joins it before the app goes away.
void start_worker(fw::App& app, std::vector<float> segment, VadConfig config, uint64_t duration_ms,
                  std::shared_ptr<ResultOrder> order) {
    auto pending = std::make_shared<PendingSegment>(app, std::move(segment), clock::unix_millis(), order);
    bool queued = false;
    try {
        queued = app.runtime().spawn([&app, pending, config = std::move(config), duration_ms]() mutable {
            pending->taken = true;
            transcription_worker(app, std::move(pending->samples), std::move(config), pending->timestamp,
                                 duration_ms, worker_limits(app), pending->order.get(), pending->ticket);
            pending->settled = true;
        });
    } catch (const std::exception& e) {
        std::string text = std::string("Failed to start transcription worker: ") + e.what();
        fw::log::error(log_target(), "[VadNative] Whisper error: " + text);
        const uint64_t ticket = pending->ticket;
        pending->settled = true;
        pending.reset();  // kept before the page hears of the failure, so that it finds the file
        order->deliver(app, ticket, kTranscriptionErrorEvent, fw::Json{{"error", text}});
        return;
    }
    if (!queued) fw::log::info(log_target(), "[VadNative] Segment not sent: the program is stopping");
}

}  // namespace vad_detail
}  // namespace corvanta::commands
