#pragma once
// Meeting chunk transcription and the built-in insight commands.
#include <cstdint>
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

void declare_meeting_insights(fw::CommandTable& t);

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
