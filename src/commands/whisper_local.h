#pragma once
// Local speech-model files: their status and their download from the model host.
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "utils/http.h"

namespace corvanta::commands {

inline constexpr const char* kModelHostSetting = "model_host";

struct WhisperModelStatus {
    std::string model;
    bool downloaded = false;
    std::string path;
    uint64_t size_mb = 0;
};
CORVANTA_RECORD(WhisperModelStatus, model, downloaded, path, size_mb)

// <base>/corvanta/whisper/ggml-<model>.bin; "." when the base folder is unknown.
std::filesystem::path whisper_model_path(const std::filesystem::path& roaming_base, const std::string& model);

fw::Result<WhisperModelStatus> get_whisper_model_status(fw::App& app, std::string model);
fw::Result<bool> download_whisper_model(fw::App& app, std::string model);

// Events of a model download: {"model"}, then {"downloaded_mb", ...} as it goes, then
// {"cached", "model"} (cached: nothing was downloaded).
inline constexpr const char* kDownloadStartEvent = "whisper:download-start";
inline constexpr const char* kDownloadProgressEvent = "whisper:download-progress";
inline constexpr const char* kDownloadCompleteEvent = "whisper:download-complete";

void declare_whisper_local(fw::CommandTable& t);

namespace whisper_local_detail {
fw::Result<bool> download(fw::App& app, const std::string& model, http::Limits limits);
}

}  // namespace corvanta::commands
