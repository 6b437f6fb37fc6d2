// Meeting chunk transcription and the built-in insight answers. Progress lines go to standard
// output; nothing here logs, and the token is never printed.
#include "commands/meeting_insights.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "commands/clock.h"
#include "commands/whisper_client.h"
#include "framework/app.h"
#include "utils/file_io.h"
#include "utils/os_error.h"
#include "utils/stdout_line.h"
#include "framework/strict_json.h"

namespace corvanta::commands {

namespace {

// Turns meeting audio chunks into text over HTTP, keeps each upload's answer until a page confirms
// it, stores the page's meeting record and builds fixed-form insights. A chunk's path is begin,
// transcribe_chunk, finish, and then, from other calls, take and acknowledge. Those steps share
// the ChunkAnswers map behind one mutex, which is never held during the upload itself, so other
// chunks can proceed. The upload number from begin must be passed to finish, because it ties an
// answer to the attempt that produced it. The record commands and the insight commands use none of
// that shared state.
constexpr const char* kClientFailed = "Failed to build HTTP client: ";
// Appended to the chunk id to make the uploaded file's name, so chunk "7" goes out as "7.webm".
constexpr const char* kChunkExtension = ".webm";
constexpr const char* kChunkType = "audio/webm";

constexpr const char* kKeyword = "ultrathink";
constexpr const char* kKeywordText1 = "Quick insight: When discussing complex topics like \"";
constexpr const char* kKeywordText2 =
    "\", consider breaking down the concept into smaller, digestible parts for better team understanding.";
constexpr const char* kGeneralText =
    "Quick insight: Consider asking open-ended questions to encourage participation. Context: ";
constexpr const char* kDefaultAnalysisContext = "Meeting screenshot analysis";
constexpr const char* kAnalysisSummary = "Meeting analysis service ready";
constexpr const char* kInsightType = "action_item";
constexpr const char* kUrgency = "medium";
constexpr const char* kInsightTitle = "Screenshot Analysis";
constexpr const char* kInsightSuggestion = "Screenshot has been captured and is ready for AI analysis.";
constexpr const char* kNextActions[] = {"Review captured content", "Continue with meeting"};
constexpr const char* kRealtimeDone = "Real-time audio processed for immediate insights";
// The values of ChunkAnswer::status. A waiting take also answers "none" when the program is
// stopping, so "none" does not prove that no upload is running.
constexpr const char* kDone = "done";
constexpr const char* kFailed = "failed";
constexpr const char* kNone = "none";
// The page's meeting record (chunk texts, insights, summary), in the data folder so that it
// outlives a crash; written whole each time, so a failed write leaves the last one.
constexpr const char* kRecordFile = "meeting-record.json";
// Read and write for the owner only, since the record holds what was said in the meeting.
constexpr mode_t kRecordMode = 0600;
// 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB. The size_t cast makes the shift run
// in the type the limit is stored in.
constexpr size_t kMaxRecord = size_t(64) << 20;

// The reply: only `text` is read.
struct Resp {
    std::string text;
};
CORVANTA_RECORD(Resp, text)

fw::Result<std::string> meeting_transcribe_audio(const fw::EnvFn& env, fw::App& app, std::vector<uint8_t> audioBlob,
                                                 std::string chunkId, std::optional<std::string> authToken,
                                                 std::optional<std::string> prompt,
                                                 std::optional<std::string> hotwords,
                                                 std::optional<std::string> language, ChunkAnswers& answers) {
    // The entry must exist before the upload starts, so that a take arriving during the upload
    // waits for it instead of answering "none".
    const uint64_t upload = answers.begin(chunkId);
    // chunkId is copied here while the other values are moved, because finish still needs it
    // afterwards. The call blocks until the upload has succeeded or failed.
    auto r = meeting_detail::transcribe_chunk(
        {std::move(audioBlob), chunkId, std::move(authToken), std::move(prompt), std::move(hotwords),
         std::move(language)},
        speech::transcription_endpoint(app.setting(speech::kTranscriptionHostSetting)), env,
        http::Limits{std::chrono::milliseconds(speech::kTranscribeLimit), {}});
    // Success and failure are both kept. The caller gets the same result directly, so the kept
    // copy matters to a page that was reloaded and lost this reply.
    answers.finish(chunkId, upload, r);
    return r;
}

ChunkAnswer meeting_take_chunk_answer(fw::App& app, std::string chunkId, ChunkAnswers& answers) {
    // app.stopping() is handed on as the flag that take checks on every pass, so a waiting call
    // can end when the program does.
    return answers.take(chunkId, app.stopping());
}

void meeting_ack_chunk_answer(std::string chunkId, ChunkAnswers& answers) { answers.acknowledge(chunkId); }

fw::Result<void> meeting_save_record(fw::App& app, std::string record) {
    // Checked before app.paths() is used, here and in meeting_load_record. Saving reports the
    // reason, while loading just answers no record.
    if (!app.paths_error().empty()) return fw::Error("no data folder: " + app.paths_error());
    std::error_code ec;
    // A folder that already exists is not an error, so every save can make this call. The
    // error_code form reports failure in ec instead of throwing.
    std::filesystem::create_directories(app.paths().app_data, ec);
    if (ec) return fw::Error(os_error(ec.value()));
    return replace_file_atomically((app.paths().app_data / kRecordFile).string(), record, kRecordMode);
}

std::optional<std::string> meeting_load_record(fw::App& app) {
    if (!app.paths_error().empty()) return std::nullopt;
    auto text = read_whole_file((app.paths().app_data / kRecordFile).string(), kMaxRecord);
    // Any read failure becomes an empty answer, so the page cannot tell a record that was never
    // written from one that could not be read.
    if (!text) return std::nullopt;
    return std::move(*text);
}

QuickInsightResponse meeting_quick_insight(QuickInsightRequest request) {
    print_line("[IPC] meeting:quick-insight called with context: " + request.context);
    // Both branches place the caller's context in the text unchanged; the lower-cased form serves
    // only the test.
    std::string text = meeting_detail::mentions_keyword(request.context)
                           ? kKeywordText1 + request.context + kKeywordText2
                           : kGeneralText + request.context;
    return {std::move(text), clock::unix_millis(), false, std::nullopt};
}

MeetingAnalysisResult meeting_analyze_screenshot(AnalysisRequest request) {
    // Only an absent context gets the default. One that is present but empty stays empty.
    std::string context = request.context ? *request.context : kDefaultAnalysisContext;
    print_line("Analyzing meeting screenshot with context: " + context);
    // The context is moved into the insight, so the console line that uses it has to come first.
    MeetingInsight insight{kInsightType, kUrgency, kInsightTitle, kInsightSuggestion, std::move(context),
                           clock::unix_millis()};
    return {kAnalysisSummary, {std::move(insight)}, {std::begin(kNextActions), std::end(kNextActions)}};
}

fw::Json meeting_process_realtime_audio(std::vector<uint8_t> audioData) {
    print_line("meeting:process-realtime-audio called with " + std::to_string(audioData.size()) + " bytes");
    print_line(kRealtimeDone);
    return fw::Json{{"insights", fw::Json::array()}, {"success", true}};
}

}  // namespace

namespace meeting_detail {

fw::Result<std::string> transcribe_chunk(ChunkUpload up, const std::string& endpoint, const fw::EnvFn& env,
                                         http::Limits limits) {
    print_line("meeting:transcribe-audio called for chunk: " + up.chunk_id + " (" +
                 std::to_string(up.audio.size()) + " bytes)");
    // An absent language becomes the default, but an empty string from the caller is sent as it
    // is. Hotwords and prompt treat absent and empty alike.
    std::string language = up.language ? *up.language : speech::kDefaultLanguage;
    std::string hotwords = up.hotwords.value_or("");
    std::string prompt = up.prompt.value_or("");
    // Hotwords are sent twice, in their own field and at the end of the prompt. Prompt "Standup"
    // with hotwords "Kafka" gives "Standup Kafka"; with no prompt it gives just "Kafka", without a
    // leading space.
    if (!hotwords.empty()) prompt += (prompt.empty() ? "" : " ") + hotwords;

    std::vector<http::Part> form;
    form.push_back(http::file_part("file", std::string(up.audio.begin(), up.audio.end()),
                                   up.chunk_id + kChunkExtension, kChunkType));
    up.audio = {};
    form.push_back(http::text_part("model", speech::kModel));
    form.push_back(http::text_part("response_format", speech::kResponseFormat));
    form.push_back(http::text_part("language", language));
    // Empty optional fields are left out of the form rather than sent blank. The prompt test comes
    // after the merge above, so hotwords alone are enough to produce a prompt field.
    if (!hotwords.empty()) form.push_back(http::text_part("hotwords", hotwords));
    if (!prompt.empty()) form.push_back(http::text_part("prompt", prompt));

    // Resolved before a client is created, so a missing token ends the call without any network
    // traffic.
    auto token = speech::bearer_token(up.auth_token, env);
    if (!token) return std::move(token).take_error();

    auto client = http::Client::create();
    if (!client) return fw::Error(kClientFailed + client.error());
    auto body = speech::post_form(std::move(*client), endpoint, *token, std::move(form), limits);
    if (!body) return std::move(body).take_error();

    // Malformed JSON and JSON that does not decode into Resp share one error prefix; the detail
    // after it tells them apart.
    auto doc = strict_json::parse_members(*body);
    if (!doc) return fw::Error(speech::kParseFailed + doc.error());
    Resp resp;
    std::string err;
    if (!fw::Codec<Resp>::decode(*doc, resp, err)) return fw::Error(speech::kParseFailed + err);

    print_line("meeting:transcribe-audio completed for chunk: " + up.chunk_id + " (" +
                 std::to_string(resp.text.size()) + " chars)");
    return std::move(resp.text);
}

bool mentions_keyword(const std::string& context) {
    std::string lower;
    // The root locale keeps the result independent of the user's language. Under Turkish rules the
    // "I" in "ULTRATHINK" would become a dotless letter and the keyword would be missed.
    icu::UnicodeString::fromUTF8(context).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    // A substring test, so "ultrathinking" matches too.
    return lower.find(kKeyword) != std::string::npos;
}

}  // namespace meeting_detail

uint64_t ChunkAnswers::begin(const std::string& id) {
    std::lock_guard<std::mutex> l(m_);
    // Numbers start at 1 and are shared by all ids. Assigning a fresh Entry also drops any older
    // answer, so a take from now on waits for the new upload.
    entries_[id] = Entry{++uploads_, std::nullopt};
    return uploads_;
}

void ChunkAnswers::finish(const std::string& id, uint64_t upload, const fw::Result<std::string>& answer) {
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = entries_.find(id);
        // If "a" begins as upload 1 and again as upload 2, finish("a", 1) stops here and waiting
        // takes go on until upload 2 ends. Without the number, the older answer would pass for the
        // newer one.
        if (it == entries_.end() || it->second.upload != upload) return;
        it->second.answer = answer ? ChunkAnswer{kDone, *answer, std::nullopt}
                                   : ChunkAnswer{kFailed, std::nullopt, answer.error()};
    }
    // Every id shares this one condition variable, so all waiters must wake and look up their own
    // entry. The lock is already released, so they need not block on it.
    changed_.notify_all();
}

ChunkAnswer ChunkAnswers::take(const std::string& id, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        // Looked up again on each pass, because the map can change while wait_for has the mutex
        // released.
        auto it = entries_.find(id);
        if (it == entries_.end()) return {kNone, std::nullopt, std::nullopt};
        // Tested before `stop`, so a finished answer is still handed out during shutdown. It is a
        // copy; the entry stays for a later take.
        if (it->second.answer) return *it->second.answer;
        // An upload ends within its own limit; the program's end does not wait for it.
        if (stop) return {kNone, std::nullopt, std::nullopt};
        // Setting `stop` does not notify this variable, so the timeout bounds how long it goes
        // unnoticed. Early or spurious wakeups are harmless, as the loop tests everything again.
        changed_.wait_for(l, stop_check_);
    }
}

void ChunkAnswers::acknowledge(const std::string& id) {
    std::lock_guard<std::mutex> l(m_);
    auto it = entries_.find(id);
    // An entry without an answer belongs to an upload still running; erasing it would make finish
    // discard that upload's result. Unknown ids and repeated acknowledgements do nothing.
    if (it != entries_.end() && it->second.answer) entries_.erase(it);
}

void declare_meeting_insights(fw::CommandTable& t, fw::EnvFn env) {
    // bind_front fills the first parameter with env, so the argument list starts at the second
    // one, app. The remaining entries must keep the order of the function's parameters.
    t.add("meeting_transcribe_audio", std::bind_front(meeting_transcribe_audio, std::move(env)), fw::app_handle,
          fw::arg<std::vector<uint8_t>>("audioBlob"), fw::arg<std::string>("chunkId"),
          fw::arg<std::optional<std::string>>("authToken"), fw::arg<std::optional<std::string>>("prompt"),
          fw::arg<std::optional<std::string>>("hotwords"), fw::arg<std::optional<std::string>>("language"),
          fw::state<ChunkAnswers>("answers"));
    t.add("meeting_take_chunk_answer", meeting_take_chunk_answer, fw::app_handle, fw::arg<std::string>("chunkId"),
          fw::state<ChunkAnswers>("answers"));
    t.add("meeting_ack_chunk_answer", meeting_ack_chunk_answer, fw::arg<std::string>("chunkId"),
          fw::state<ChunkAnswers>("answers"));
    t.add("meeting_save_record", meeting_save_record, fw::app_handle, fw::arg<std::string>("record"));
    t.add("meeting_load_record", meeting_load_record, fw::app_handle);
    t.add("meeting_quick_insight", meeting_quick_insight, fw::arg<QuickInsightRequest>("request"));
    t.add("meeting_analyze_screenshot", meeting_analyze_screenshot, fw::arg<AnalysisRequest>("request"));
    t.add("meeting_process_realtime_audio", meeting_process_realtime_audio, fw::arg<std::vector<uint8_t>>("audioData"));
}

}  // namespace corvanta::commands
