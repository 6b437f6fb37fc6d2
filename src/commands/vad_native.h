#pragma once
// Push-to-talk dictation, the commands: the pipeline (vad_pipeline.h) frames the microphone into
// one 16 kHz segment per start, and the upload (dictation_upload.h) sends each.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/shared_state.h"
#include "commands/vad_pipeline.h"
#include "framework/command.h"
#include "framework/paths.h"

namespace corvanta::commands {

// WHISPER_API_URL, then WHISPER_API_KEY: an unset or non-UTF-8 value falls back (to
// default_api_url, to empty); a value set to empty text stays empty.
VadConfig make_vad_config(const fw::EnvFn& env, const std::string& default_api_url);

fw::Result<bool> vad_native_start(fw::App& app, std::optional<std::string> authToken,
                                  std::optional<std::string> language, std::optional<std::string> prompt,
                                  std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                  VadState& state);
bool vad_native_stop(VadState& state);
// Try again for a segment the pipeline kept: its WAV bytes as they are, to the pipeline's
// service with its options and token (a given authToken or option replaces the stored one, as
// at a start: after a restart nothing else brings back the saved prompt); answers output,
// processed_text and text, and deletes the file. Only files of the kept folder are sent.
fw::Result<fw::Json> vad_native_retry(fw::App& app, std::string filePath, std::optional<std::string> authToken,
                                      std::optional<std::string> language, std::optional<std::string> prompt,
                                      std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                      VadState& state);
fw::Result<VadStatus> vad_native_status(VadState& state);
fw::Result<bool> vad_configure(std::optional<std::string> language, std::optional<std::string> prompt,
                               std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                               std::optional<std::string> whisperModel, std::optional<uint64_t> silenceThresholdMs,
                               std::optional<bool> useLocal, VadState& state);

fw::Result<bool> vad_set_mode(bool enabled, ShortcutState& shortcuts);

void declare_vad_native(fw::CommandTable& t);

}  // namespace corvanta::commands
