#pragma once
// The remote transcription exchange shared by every client: the form, the bearer header, the
// outcome classification and the two ways of reading a 2xx reply.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/paths.h"
#include "framework/result.h"
#include "utils/http.h"

namespace corvanta::speech {

inline constexpr const char* kTranscribePath = "/api/v1/voice/transcribe";
inline constexpr const char* kTranscriptionHostSetting = "transcription_host";
inline constexpr std::chrono::seconds kTranscribeLimit{30};
inline constexpr const char* kParseFailed = "Failed to parse Whisper response: ";
inline constexpr const char* kModel = "whisper-1";
inline constexpr const char* kResponseFormat = "json";
inline constexpr const char* kDefaultLanguage = "en";
inline constexpr const char* kKeyVariable = "WHISPER_API_KEY";
inline constexpr const char* kNoToken = "No auth_token provided and WHISPER_API_KEY not set";

// The caller's token, else the key variable from `env` (when it is UTF-8); else kNoToken.
fw::Result<std::string> bearer_token(const std::optional<std::string>& given, const fw::EnvFn& env);

// The default endpoint on a host such as "https://api.example".
std::string transcription_endpoint(std::string_view host);

struct WhisperSegment {
    double start = 0, end = 0;
    std::string text;
    double no_speech_prob = 0;
};

struct WhisperResponse {
    std::string text;
    std::optional<std::vector<WhisperSegment>> segments;
    std::optional<std::string> processed_text;
};

// processed_text when present, else a copy of text.
std::string effective_processed_text(const WhisperResponse& r);

// Strict: one JSON object (no duplicate keys) with a string "text" and well-formed optional
// "segments" and "processed_text"; other keys are skipped.
fw::Result<WhisperResponse> read_whisper_response(std::string_view body);

// Lenient: any JSON value; (text, processed_text) taken from string members only.
fw::Result<std::pair<std::string, std::string>> read_whisper_lenient(std::string_view body);

struct FormOptions {
    std::string audio;
    std::string filename;
    std::string content_type;
    std::string language;
    std::string prompt;    // sent only when not empty
    std::string hotwords;  // sent only when not empty
};
std::vector<http::Part> build_form(FormOptions o);

// One POST of the form. The 2xx body, or the error text of the failed step:
// "Whisper request failed: ...", "Whisper API error (<status>): <body>",
// "Failed to parse Whisper response: ..." (a body that could not be read).
fw::Result<std::string> post_form(http::Client&& client, const std::string& url, const std::string& token,
                                  std::vector<http::Part> form, http::Limits limits);

}  // namespace corvanta::speech
