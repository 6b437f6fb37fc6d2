#pragma once
// Meeting chunk transcription and the built-in insight commands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/paths.h"
#include "utils/http.h"

namespace corvanta::commands {

struct QuickInsightRequest {
    std::string context;
};
CORVANTA_RECORD(QuickInsightRequest, context)

struct QuickInsightResponse {
    std::string suggestion;
    uint64_t timestamp = 0;  // Unix milliseconds
    bool is_fallback = false;
    std::optional<std::string> error;
};
CORVANTA_RECORD(QuickInsightResponse, suggestion, timestamp, is_fallback, error)

struct AnalysisRequest {
    std::string image;
    std::optional<std::string> context;
};
CORVANTA_RECORD(AnalysisRequest, image, context)

struct MeetingInsight {
    std::string insight_type;
    std::string urgency;
    std::string title;
    std::string suggestion;
    std::string context;
    uint64_t timestamp = 0;  // Unix milliseconds
};
CORVANTA_RECORD(MeetingInsight, insight_type, urgency, title, suggestion, context, timestamp)

struct MeetingAnalysisResult {
    std::string summary;
    std::vector<MeetingInsight> insights;
    std::vector<std::string> next_actions;
};
CORVANTA_RECORD(MeetingAnalysisResult, summary, insights, next_actions)

// What the core knows of one chunk's upload: "done" with its text, "failed" with the error, or
// "none" when no upload of it is known (another run of the program sent it, or none did).
struct ChunkAnswer {
    std::string status;
    std::optional<std::string> text;
    std::optional<std::string> error;
};
CORVANTA_RECORD(ChunkAnswer, status, text, error)

// The answers of chunk uploads, each kept until a page acknowledges it: a page loaded again while
// a chunk was in flight gets its answer here instead of sending the chunk again, and a page that
// went away between its take and its acknowledgement leaves the answer for the next one.
class ChunkAnswers {
public:
    // A waiting take looks at `stop` this often.
    explicit ChunkAnswers(std::chrono::milliseconds stop_check = std::chrono::seconds(1)) : stop_check_(stop_check) {}
    // An upload of `id` begins; it replaces whatever was kept for that id. Answers its number.
    uint64_t begin(const std::string& id);
    // The upload's answer, kept unless a later upload of the same id has begun meanwhile.
    void finish(const std::string& id, uint64_t upload, const fw::Result<std::string>& answer);
    // The answer of `id`, waiting while its upload is in flight (until `stop` is set); it stays
    // kept until acknowledged.
    ChunkAnswer take(const std::string& id, const std::atomic<bool>& stop);
    // The page has `id`'s answer in its record: it is no longer kept. An upload begun after the
    // answer stays.
    void acknowledge(const std::string& id);

private:
    struct Entry {
        uint64_t upload = 0;
        std::optional<ChunkAnswer> answer;  // none yet: in flight
    };
    std::mutex m_;
    std::condition_variable changed_;
    std::map<std::string, Entry> entries_;
    uint64_t uploads_ = 0;
    std::chrono::milliseconds stop_check_;
};

// meeting_transcribe_audio keeps its answer in ChunkAnswers; meeting_take_chunk_answer hands it
// over and meeting_ack_chunk_answer lets it go; meeting_save_record and meeting_load_record keep
// the page's meeting record in the data folder. An upload without a token falls back on the key `env` gives.
void declare_meeting_insights(fw::CommandTable& t, fw::EnvFn env);

namespace meeting_detail {

struct ChunkUpload {
    std::vector<uint8_t> audio;
    std::string chunk_id;
    std::optional<std::string> auth_token, prompt, hotwords, language;
};
// The upload of one chunk to `endpoint`, its token fallback read through `env`.
fw::Result<std::string> transcribe_chunk(ChunkUpload up, const std::string& endpoint, const fw::EnvFn& env,
                                         http::Limits limits);

// The keyword test: "ultrathink" in the full-Unicode lower-cased text.
bool mentions_keyword(const std::string& context);

}  // namespace meeting_detail

}  // namespace corvanta::commands
