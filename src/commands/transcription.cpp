/*
 * Sends recorded audio to a speech service for its text, and keeps an on/off record of the
 * transcription service. The two transcribe commands differ in where the audio comes from, a file
 * or base64 text; both then fill a Call and go through transcribe_audio. They do not touch
 * TranscriptionState, so they work whether or not the service is started. Start, stop and status
 * share that state under its lock. The environment lookup is passed in as a function, so a caller
 * can replace the token's fallback.
 */
#include "commands/transcription.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "commands/whisper_client.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "utils/base64.h"
#include "utils/file_io.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {
namespace {

constexpr const char* kModule = "transcription";
constexpr const char* kAudioName = "recording.wav";
constexpr const char* kAudioType = "audio/wav";
// Used by start_transcription only; the transcribe commands fall back to speech::kDefaultLanguage.
constexpr const char* kServiceLanguage = "en-US";
constexpr const char* kQuality = "high";

const fw::log::ModuleTarget target(kModule);

std::string endpoint(const fw::App& app) {
    return speech::transcription_endpoint(app.setting(speech::kTranscriptionHostSetting));
}

http::Limits command_limits(const fw::App& app) {
    // The limits point at the app's stopping flag and do not copy it, so the app has to outlive
    // the request.
    return http::Limits{std::chrono::milliseconds(speech::kTranscribeLimit), {}, &app.stopping()};
}

}  // namespace

namespace transcription_detail {

fw::Result<TranscriptionResult> transcribe_audio(std::string audio, Call call) {
    speech::FormOptions form;
    form.audio = std::move(audio);
    form.filename = kAudioName;
    form.content_type = kAudioType;
    // Only a missing language gets the default; an empty string from the caller is passed on as it
    // is. For the prompt and hotwords, missing and empty come to the same.
    form.language = call.language ? *call.language : speech::kDefaultLanguage;
    form.prompt = call.prompt.value_or("");
    form.hotwords = call.hotwords.value_or("");
    auto parts = speech::build_form(std::move(form));

    auto client = http::Client::create();
    if (!client) return fw::Error("Failed to build HTTP client: " + client.error());

    // Resolved before anything is posted, so a token that cannot be had fails the call without
    // sending the audio.
    auto token = speech::bearer_token(call.auth_token, call.env);
    if (!token) return std::move(token).take_error();

    auto body = speech::post_form(std::move(*client), call.endpoint, *token, std::move(parts), call.limits);
    // A failed request passes its own error on unchanged, while a reply that cannot be read gets
    // the parse prefix below, which tells the two apart.
    if (!body) return std::move(body).take_error();
    auto reply = speech::read_whisper_response(*body);
    if (!reply) return fw::Error(speech::kParseFailed + reply.error());

    TranscriptionResult r{reply->text, speech::effective_processed_text(*reply)};
    // Only the lengths are logged, not what was said.
    fw::log::info(target(), "[Transcription] Whisper result: " + std::to_string(r.text.size()) + " chars (processed: " +
                                std::to_string(r.processed_text.size()) + " chars)");
    return r;
}

}  // namespace transcription_detail

fw::Result<TranscriptionResult> whisper_transcribe_file(const fw::EnvFn& env, fw::App& app, std::string filePath,
                                                        std::optional<std::string> authToken,
                                                        std::optional<std::string> language,
                                                        std::optional<std::string> prompt,
                                                        std::optional<std::string> hotwords) {
    // The whole file is held in memory, and the log line below takes its size from there. Nothing
    // has been sent if reading fails.
    auto audio = read_whole_file(filePath);
    if (!audio) return fw::Error("Failed to read audio file '" + filePath + "': " + audio.error());
    fw::log::info(target(), "[Transcription] Whisper transcribe file: " + filePath + " (" +
                                std::to_string(audio->size()) + " bytes)");
    // The values are positional. The token, language, prompt and hotwords share one type, so
    // swapping two of them would still compile and send them in the wrong fields.
    auto r = transcription_detail::transcribe_audio(
        std::move(*audio), {endpoint(app), std::move(authToken), std::move(language), std::move(prompt),
                            std::move(hotwords), command_limits(app), env});
    // Only a fully successful exchange consumes the file; a failed one leaves it for a retry.
    if (r) ::unlink(filePath.c_str());
    return r;
}

fw::Result<TranscriptionResult> whisper_transcribe_bytes(const fw::EnvFn& env, fw::App& app, std::string audioBase64,
                                                         std::optional<std::string> authToken,
                                                         std::optional<std::string> language,
                                                         std::optional<std::string> prompt,
                                                         std::optional<std::string> hotwords) {
    // Bad base64 ends the call here, before a client is made or a token is looked up.
    auto audio = base64::decode(audioBase64);
    if (!audio) return fw::Error("base64 decode error: " + audio.error());
    fw::log::info(target(), "[Transcription] Whisper transcribe: " + std::to_string(audio->size()) + " bytes");
    return transcription_detail::transcribe_audio(
        std::move(*audio), {endpoint(app), std::move(authToken), std::move(language), std::move(prompt),
                            std::move(hotwords), command_limits(app), env});
}

fw::Result<bool> whisper_key_configured(const fw::EnvFn& env) {
    // Passing no token makes the lookup use the fallback alone. A failed lookup is answered as
    // false and not as an error, so the page sees a plain yes or no.
    auto key = speech::bearer_token(std::nullopt, env);
    return key && !key->empty();
}

std::shared_ptr<TranscriptionState> make_transcription_state() { return std::make_shared<TranscriptionState>(); }

fw::Result<TranscriptionStatus> start_transcription(fw::App& app, std::optional<std::string> language,
                                                    TranscriptionState& state) {
    print_line("[Transcription] Starting transcription service");
    // A local copy, so the answer returned below does not depend on the record.
    std::string lang = language ? *language : kServiceLanguage;
    auto lock = state.record.lock();
    if (!lock) return std::move(lock).take_error();
    auto& rec = **lock;
    // Starting again while active is allowed: it replaces the language and model and leaves the
    // list of temporary files alone.
    rec.is_active = true;
    rec.language = lang;
    rec.model = speech::kModel;
    print_line("[Transcription] \u2705 Service started - Language: " + rec.language + ", Model: " + rec.model);
    app.runtime().spawn([] { print_line("[Transcription] Background audio capture started"); });
    return TranscriptionStatus{true, lang, speech::kModel, kQuality};
}

fw::Result<bool> stop_transcription(TranscriptionState& state) {
    print_line("[Transcription] Stopping transcription service");
    auto lock = state.record.lock();
    if (!lock) return std::move(lock).take_error();
    auto& rec = **lock;
    rec.is_active = false;
    // Files that are already gone are passed over, since the delete's result is not checked. The
    // list is then cleared so that a later stop does not delete the same paths again, which might
    // belong to new files by then.
    for (const auto& f : rec.temp_files) ::unlink(f.c_str());
    rec.temp_files.clear();
    print_line("[Transcription] \u2705 Service stopped and cleaned up");
    // Stopping a service that is not active succeeds too and still removes the listed files.
    return true;
}

fw::Result<TranscriptionStatus> get_transcription_status(TranscriptionState& state) {
    auto lock = state.record.lock();
    if (!lock) return std::move(lock).take_error();
    const auto& rec = **lock;
    TranscriptionStatus s{rec.is_active, std::nullopt, rec.model, kQuality};
    // The record keeps its last language after a stop, but it is reported only while active. The
    // model is reported either way and is empty before the first start.
    if (rec.is_active) s.language = rec.language;
    return s;
}

void declare_transcription_with(fw::CommandTable& t, TranscriptionServices services) {
    using Text = std::optional<std::string>;
    // Settled once, when the commands are declared; each command below then gets its own copy of
    // the function.
    auto env = services.env ? std::move(services.env) : fw::EnvFn(fw::process_env);
    // bind_front fills in the leading env parameter, so the page supplies only the named
    // arguments. Their order here must match the parameters that follow app.
    t.add("whisper_transcribe_file", std::bind_front(whisper_transcribe_file, env), fw::app_handle,
          fw::arg<std::string>("filePath"), fw::arg<Text>("authToken"), fw::arg<Text>("language"),
          fw::arg<Text>("prompt"), fw::arg<Text>("hotwords"));
    t.add("whisper_transcribe_bytes", std::bind_front(whisper_transcribe_bytes, env), fw::app_handle,
          fw::arg<std::string>("audioBase64"), fw::arg<Text>("authToken"), fw::arg<Text>("language"),
          fw::arg<Text>("prompt"), fw::arg<Text>("hotwords"));
    t.add("whisper_key_configured", std::bind_front(whisper_key_configured, env));
    t.add("start_transcription", start_transcription, fw::app_handle, fw::arg<std::optional<std::string>>("language"),
          fw::state<TranscriptionState>("state"));
    t.add("stop_transcription", stop_transcription, fw::state<TranscriptionState>("state"));
    t.add("get_transcription_status", get_transcription_status, fw::state<TranscriptionState>("state"));
}

// An empty services value has a null env, which selects the process environment.
void declare_transcription(fw::CommandTable& t) { declare_transcription_with(t, {}); }

}  // namespace corvanta::commands
