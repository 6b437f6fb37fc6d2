/*
 * Commands that start, stop, retry, query and configure push-to-talk dictation, thin layers over
 * the pipeline and the upload. Start, retry and configure merge the options they are given into
 * the one config held by VadState, so a value set by one is used by the next. The pipeline thread
 * copies that config only when a segment ends, so a change made during speech still applies to
 * that segment. The config lock is never held across device or upload work.
 */
#include "commands/vad_native.h"

#include <mutex>
#include <utility>

#include "framework/log.h"
#include "utils/utf8.h"

namespace corvanta::commands {
namespace {

using vad_detail::log_target;

// A token given replaces the stored one (an empty one too); none keeps it.
void take_token(VadConfig& c, std::optional<std::string> authToken) {
    if (authToken) {
        // Only the length is logged, never the token, and it has to be read before the move below.
        fw::log::info(log_target(),
                      "[VadNative] auth_token=" + std::to_string(authToken->size()) + " chars, has_key=true");
        c.api_key = std::move(*authToken);
    } else {
        fw::log::warn(log_target(), std::string("[VadNative] auth_token=None, has_key=") +
                                        (c.api_key.empty() ? "false" : "true"));
    }
}

// An option given replaces the stored one; none keeps it.
void take_options(VadConfig& c, std::optional<std::string> language, std::optional<std::string> prompt,
                  std::optional<std::string> hotwords, std::optional<std::string> outputMode) {
    if (language) c.language = std::move(*language);
    if (prompt) c.prompt = std::move(*prompt);
    if (hotwords) c.hotwords = std::move(*hotwords);
    if (outputMode) c.output_mode = std::move(*outputMode);
}

// Folds a value that is not UTF-8 into the unset case, so one value_or at the caller covers both.
std::optional<std::string> utf8_env(const fw::EnvFn& env, const char* name) {
    auto v = env(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace

VadConfig make_vad_config(const fw::EnvFn& env, const std::string& default_api_url) {
    VadConfig c;
    c.api_url = utf8_env(env, "WHISPER_API_URL").value_or(default_api_url);
    c.api_key = utf8_env(env, "WHISPER_API_KEY").value_or("");
    return c;
}

// Merges first and starts second: the given values stay stored even when the microphone fails to
// open, and a start while already running updates the config and answers true without opening a
// second device.
fw::Result<bool> vad_native_start(fw::App& app, std::optional<std::string> authToken,
                                  std::optional<std::string> language, std::optional<std::string> prompt,
                                  std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                  VadState& state) {
    std::lock_guard<std::mutex> life(state.lifecycle);
    {
        auto cfg = state.config->lock();
        if (!cfg) return std::move(cfg).take_error();
        auto& c = **cfg;
        take_token(c, std::move(authToken));
        take_options(c, std::move(language), std::move(prompt), std::move(hotwords), std::move(outputMode));
    }
    return start_vad_pipeline(app, state);
}

fw::Result<fw::Json> vad_native_retry(fw::App& app, std::string filePath, std::optional<std::string> authToken,
                                      std::optional<std::string> language, std::optional<std::string> prompt,
                                      std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                                      VadState& state) {
    // Read before the config is touched: a file that cannot be read returns here and leaves the
    // stored token and options as they were.
    auto kept = vad_detail::read_kept_segment(app, filePath);
    if (!kept) return std::move(kept).take_error();
    VadConfig snapshot;
    {
        auto cfg = state.config->lock();
        if (!cfg) return std::move(cfg).take_error();
        take_token(**cfg, std::move(authToken));
        take_options(**cfg, std::move(language), std::move(prompt), std::move(hotwords), std::move(outputMode));
        // The copy lets the lock go before the upload, so a slow request does not block the
        // pipeline thread, and a later change cannot alter this request halfway.
        snapshot = **cfg;
    }
    return vad_detail::retry_kept_segment(app, filePath, std::move(*kept), snapshot);
}

bool vad_native_stop(VadState& state) {
    // Takes state.lifecycle itself, and that mutex is not recursive, so locking it here as the
    // start does would deadlock. It returns only after joining the pipeline thread.
    stop_vad_pipeline(state);
    fw::log::info(log_target(), "[VadNative] Stopped");
    return true;
}

fw::Result<VadStatus> vad_native_status(VadState& state) {
    auto s = state.status->lock();
    if (!s) return std::move(s).take_error();
    return **s;
}

fw::Result<bool> vad_configure(std::optional<std::string> language, std::optional<std::string> prompt,
                               std::optional<std::string> hotwords, std::optional<std::string> outputMode,
                               std::optional<std::string> whisperModel, std::optional<uint64_t> silenceThresholdMs,
                               std::optional<bool> useLocal, VadState& state) {
    // One lock covers all the changes, so the pipeline's snapshot sees either none of them or all.
    // Given only useLocal=true, the other options stay as stored.
    auto cfg = state.config->lock();
    if (!cfg) return std::move(cfg).take_error();
    auto& c = **cfg;
    take_options(c, std::move(language), std::move(prompt), std::move(hotwords), std::move(outputMode));
    if (silenceThresholdMs) c.silence_threshold_ms = *silenceThresholdMs;
    if (useLocal) c.use_local = *useLocal;
    if (whisperModel) c.whisper_model = std::move(*whisperModel);
    fw::log::info(log_target(), "[VadNative] Config updated: lang=" + c.language + ", mode=" + c.output_mode +
                                    ", silence=" + std::to_string(c.silence_threshold_ms) + "ms, local=" +
                                    (c.use_local ? "true" : "false") + ", model=" + c.whisper_model);
    return true;
}

// Changes only the flag in the shortcut registry: no pipeline is started or stopped here.
fw::Result<bool> vad_set_mode(bool enabled, ShortcutState& shortcuts) {
    auto reg = shortcuts.registry->lock();
    if (!reg) return std::move(reg).take_error();
    (*reg)->vad_mode = enabled;
    fw::log::info(log_target(), std::string("[VadNative] VAD mode set to: ") + (enabled ? "true" : "false"));
    return true;
}

void declare_vad_native(fw::CommandTable& t) {
    using OptText = std::optional<std::string>;
    // Arguments are listed in the order of the function's parameters. Several share one type, so
    // swapping prompt and hotwords would still compile and store each text in the other's field.
    t.add("vad_native_start", vad_native_start, fw::app_handle, fw::arg<OptText>("authToken"),
          fw::arg<OptText>("language"), fw::arg<OptText>("prompt"), fw::arg<OptText>("hotwords"),
          fw::arg<OptText>("outputMode"), fw::state<VadState>("state"));
    t.add("vad_native_stop", vad_native_stop, fw::state<VadState>("state"));
    t.add("vad_native_retry", vad_native_retry, fw::app_handle, fw::arg<std::string>("filePath"),
          fw::arg<OptText>("authToken"), fw::arg<OptText>("language"), fw::arg<OptText>("prompt"),
          fw::arg<OptText>("hotwords"), fw::arg<OptText>("outputMode"), fw::state<VadState>("state"));
    t.add("vad_native_status", vad_native_status, fw::state<VadState>("state"));
    t.add("vad_configure", vad_configure, fw::arg<OptText>("language"), fw::arg<OptText>("prompt"),
          fw::arg<OptText>("hotwords"), fw::arg<OptText>("outputMode"), fw::arg<OptText>("whisperModel"),
          fw::arg<std::optional<uint64_t>>("silenceThresholdMs"), fw::arg<std::optional<bool>>("useLocal"),
          fw::state<VadState>("state"));
    t.add("vad_set_mode", vad_set_mode, fw::arg<bool>("enabled"), fw::state<ShortcutState>("shortcutState"));
}

}  // namespace corvanta::commands
