#pragma once
// The upload of a push-to-talk segment: a 16 kHz WAV image in a multipart form to the
// transcription service, outcomes to the page in the order of the presses, and a failed
// segment kept in the data folder for Try again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/log.h"
#include "utils/file_io.h"
#include "utils/http.h"

namespace corvanta::commands {

struct VadConfig {
    std::string language = "en";
    std::string prompt;
    std::string hotwords;
    std::string output_mode = "raw";
    std::string api_url;
    std::string api_key;
    std::string whisper_model = "base.en";
    uint64_t silence_threshold_ms = 0;
    bool use_local = false;
};

inline constexpr const char* kTranscribingEvent = "vad:transcribing";                // {"timestamp"}
inline constexpr const char* kTranscriptionResultEvent = "vad:transcription-result";
inline constexpr const char* kTranscriptionErrorEvent = "vad:transcription-error";  // {"error"}

namespace vad_detail {
// All of push-to-talk logs under the vad_native module's target.
extern const fw::log::ModuleTarget log_target;

// Holds a segment's outcome until every earlier segment's is out: a slow first upload cannot
// land after, and so over, the text of a later press. Each ticket is delivered or dropped once.
class ResultOrder {
public:
    uint64_t take_ticket();
    // Sends the event now, or once the earlier tickets are settled.
    void deliver(fw::App& app, uint64_t ticket, std::string event, fw::Json payload);
    // The ticket's segment sends nothing; later ones need not wait for it.
    void drop(fw::App& app, uint64_t ticket);

private:
    void settle(fw::App& app, uint64_t ticket, std::optional<std::pair<std::string, fw::Json>> outcome);
    std::mutex m_;
    uint64_t next_ticket_ = 0, next_out_ = 0;
    std::map<uint64_t, std::optional<std::pair<std::string, fw::Json>>> waiting_;
};

// The segment's own conversion: negatives scaled by 32768, the rest by 32767, truncated.
int16_t segment_pcm16(float x);
// A 16 kHz mono 16-bit WAV image, or an error when the sizes cannot be described.
fw::Result<std::string> segment_wav(const std::vector<float>& samples);
fw::Result<std::pair<std::string, std::string>> transcribe_samples(const std::vector<float>& samples,
                                                                   const VadConfig& config, http::Limits limits);
fw::Result<std::pair<std::string, std::string>> transcribe_wav(std::string wav, const VadConfig& config,
                                                               http::Limits limits);
// Writes the segment as a 16 kHz WAV into the data folder's "dictation" folder (mode 0700),
// readable by the user only; answers its path.
fw::Result<std::filesystem::path> keep_segment(const fw::App& app, const std::vector<float>& samples,
                                               uint64_t timestamp);
// keep_segment, with the outcome in the log.
void keep_and_log(const fw::App& app, const std::vector<float>& samples, uint64_t timestamp);
// A segment the pipeline kept, as it was read: its bytes, and what names the file that held them.
struct KeptSegment {
    std::string wav;
    OwnedFd folder;    // the kept folder
    std::string name;  // the file's name in it
    dev_t dev = 0;
    ino_t ino = 0;
};
// The bytes of a segment the pipeline kept: a regular "dictation-*.wav" right in the kept folder,
// opened once without following a link, of at most kMaxRecordingFile bytes; any other file is
// refused unread.
fw::Result<KeptSegment> read_kept_segment(const fw::App& app, const std::string& path);
// Sends a kept segment's bytes as they are; answers output, processed_text and text, and
// deletes the file it read once it is transcribed (never a file put in its place meanwhile).
fw::Result<fw::Json> retry_kept_segment(fw::App& app, const std::string& path, KeptSegment kept,
                                        const VadConfig& config);

// Uploads one segment; a failed one is kept. The outcome event goes through `order` under
// `ticket` when given, else at once.
void transcription_worker(fw::App& app, std::vector<float> samples, VadConfig config, uint64_t timestamp,
                          uint64_t duration_ms, http::Limits limits, ResultOrder* order = nullptr,
                          uint64_t ticket = 0);
// Hands a closed segment to an upload task of the app's runtime, its outcome ordered by
// `order`; a segment no task takes is kept.
void start_worker(fw::App& app, std::vector<float> segment, VadConfig config, uint64_t duration_ms,
                  std::shared_ptr<ResultOrder> order);
}  // namespace vad_detail

}  // namespace corvanta::commands
