#pragma once
// File and buffer transcription, and the switchable transcription service status record.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/guarded.h"
#include "framework/paths.h"
#include "utils/http.h"

namespace corvanta::commands {

struct TranscriptionResult {
    std::string text;
    std::string processed_text;
};
CORVANTA_RECORD(TranscriptionResult, text, processed_text)

struct TranscriptionRecord {
    bool is_active = false;
    std::string language;
    std::string model;
    std::vector<std::string> temp_files;
};
struct TranscriptionState {
    fw::Guarded<TranscriptionRecord> record;
};
std::shared_ptr<TranscriptionState> make_transcription_state();

struct TranscriptionStatus {
    bool is_active = false;
    std::optional<std::string> language;
    std::string model;
    std::string quality;
};
CORVANTA_RECORD(TranscriptionStatus, is_active, language, model, quality)

fw::Result<TranscriptionResult> whisper_transcribe_file(const fw::EnvFn& env, fw::App& app, std::string filePath,
                                                        std::optional<std::string> authToken,
                                                        std::optional<std::string> language,
                                                        std::optional<std::string> prompt,
                                                        std::optional<std::string> hotwords);
fw::Result<TranscriptionResult> whisper_transcribe_bytes(const fw::EnvFn& env, fw::App& app, std::string audioBase64,
                                                         std::optional<std::string> authToken,
                                                         std::optional<std::string> language,
                                                         std::optional<std::string> prompt,
                                                         std::optional<std::string> hotwords);

// Whether a call without a token has a key to send (WHISPER_API_KEY set, valid text, not empty);
// the page learns only that, never the key.
fw::Result<bool> whisper_key_configured(const fw::EnvFn& env);

fw::Result<TranscriptionStatus> start_transcription(fw::App& app, std::optional<std::string> language,
                                                    TranscriptionState& state);
fw::Result<bool> stop_transcription(TranscriptionState& state);
fw::Result<TranscriptionStatus> get_transcription_status(TranscriptionState& state);

struct TranscriptionServices {
    fw::EnvFn env = nullptr;  // the token's fallback; null: the process environment, read at each call
};

void declare_transcription_with(fw::CommandTable& t, TranscriptionServices services);
void declare_transcription(fw::CommandTable& t);  // the real services

namespace transcription_detail {
// The shared body of both commands once the audio is in hand; the limit is injectable.
struct Call {
    std::string endpoint;
    std::optional<std::string> auth_token, language, prompt, hotwords;
    http::Limits limits;
    fw::EnvFn env;
};
fw::Result<TranscriptionResult> transcribe_audio(std::string audio, Call call);
}  // namespace transcription_detail

}  // namespace corvanta::commands
