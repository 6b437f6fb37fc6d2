/*
 * Captures the first display as a PNG and sends images or transcripts to a chat-completions
 * service. The capture commands share one path and answer with JSON text built by hand. Analysis
 * and summary each find a key in the environment, build a one-message request and pass it to the
 * same exchange function, which turns transport, status and parsing failures into distinct error
 * texts. Analysis wraps the reply's text in a mostly fixed record, while a summary parses that
 * text as JSON a second time. The commands share one read-only set of services, fixed when they
 * are declared.
 */
#include "commands/screenshot.h"

#include <cstdio>

#include "commands/clock.h"
#include "utils/base64.h"
#include "utils/stdout_line.h"
#include "utils/http.h"
#include "framework/strict_json.h"
#include "utils/utf8.h"

namespace corvanta::commands {
namespace {

using Clock = std::chrono::steady_clock;

// Capture.
constexpr const char* kCapturing = "[Screenshot] Capturing screenshot";
constexpr const char* kCaptured = "[Screenshot] \u2705 Captured: ";
constexpr const char* kWindowRequested = "[Screenshot] Window capture requested for: ";
constexpr const char* kGetScreensFailed = "Failed to get screens: ";
constexpr const char* kNoScreens = "No screens available";
constexpr const char* kCaptureFailed = "Failed to capture screenshot: ";
constexpr const char* kEncodeFailed = "Failed to encode PNG: ";

// The exchange.
constexpr const char* kChatPath = "/v1/chat/completions";
constexpr const char* kChatHostSetting = "chat_host";
constexpr const char* kRequestFailed = "OpenAI API request failed: ";
constexpr const char* kApiError = "OpenAI API error: ";
constexpr const char* kParseFailed = "Failed to parse OpenAI response: ";

// Analysis.
constexpr const char* kAnalyzing = "[Screenshot] Analyzing screenshot: ";
constexpr const char* kUsingVision = "[Screenshot] Using OpenAI Vision API for analysis";
constexpr const char* kAnalysisDone = "[Screenshot] \u2705 Analysis completed in ";
constexpr const char* kNoKey = "OpenAI API key not found. Set OPENAI_API_KEY environment variable.";
constexpr const char* kNoAnalysis = "No analysis results from OpenAI";
constexpr const char* kDefaultContext = "general productivity analysis";
constexpr const char* kDefaultType = "meeting";
constexpr const char* kVisionModel = "gpt-4-vision-preview";
constexpr const char* kDataUrlPrefix = "data:image/png;base64,";
constexpr const char* kDetail = "high";
constexpr const char* kInsightTitle = "Screen Analysis Complete";
constexpr const char* kImportance = "medium";
constexpr const char* kSuggestedAction = "Review the identified elements and consider the recommendations";
constexpr const char* kElementType = "window";
constexpr const char* kElementText = "Main Application Window";
// These scores, like the element box below, are constants: neither the image nor the reply changes
// them.
constexpr double kConfidence = 0.85;
constexpr double kElementConfidence = 0.9;
constexpr ElementPosition kElementPosition{0, 0, 1920, 1080};

struct Prompt {
    const char* type;
    const char* head;
    const char* tail;
};
// Each prompt is a head and a tail around the caller's context; the type is compared exactly, so
// "Meeting" does not select "meeting".
constexpr Prompt kPrompts[] = {
    {"productivity", "Analyze this screenshot for productivity insights: ",
     ". Look for: 1) Active applications and workflows 2) Task management 3) Focus indicators 4) Potential "
     "distractions 5) Time management 6) Collaboration tools usage. Suggest specific actions to improve productivity."},
    {"attention", "Analyze this screenshot for attention and focus patterns: ",
     ". Look for: 1) Notification interruptions 2) Multitasking indicators 3) Deep work vs shallow work 4) Digital "
     "wellness 5) Break recommendations. Provide insights to improve focus and attention management."},
    {"meeting", "Analyze this screenshot from a meeting context: ",
     ". Look for: 1) Meeting participants and engagement 2) Shared screens or presentations 3) Chat/messaging "
     "activity 4) Any productivity insights 5) Potential distractions 6) UI elements that might need attention. "
     "Provide actionable insights for improving meeting effectiveness."},
};
// Stands outside the table as the fallback, so its empty type is not compared with anything.
constexpr Prompt kGeneralPrompt{"", "Provide a comprehensive analysis of this screenshot in the context of: ",
                                ". Identify key elements, user activities, and provide actionable insights."};

// Summary.
constexpr const char* kSummaryModel = "gpt-4o-mini";
constexpr const char* kNoSummaryKey = "OPENAI_API_KEY or CORVANTA_OPENAI_KEY not set";
constexpr const char* kNoSummary = "No summary from OpenAI";
constexpr const char* kSummaryParseFailed = "Failed to parse summary JSON: ";
constexpr const char* kRawContent = ". Raw content: ";
constexpr const char* kTitleHead = "Meeting: ";
constexpr const char* kSummaryInstruction =
    "\n\nPlease provide a structured summary of this meeting transcript. Respond with a JSON object containing "
    "exactly these fields:\n"
    "- \"summary\": A concise 2-3 sentence summary of the meeting\n"
    "- \"action_items\": Array of action items mentioned (empty array if none)\n"
    "- \"key_topics\": Array of main topics discussed (max 5)";

// A key from the environment: set and valid UTF-8, the empty text included.
std::optional<std::string> key_from(const fw::EnvFn& env, const char* name) {
    auto v = env(name);
    if (!v || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

// --- capture ---

fw::Result<ScreenshotResult> capture_screen_image(screen::Screen& screen) {
    // Both capture commands end here. Any failure comes back as the error from the screen code,
    // and no partial result is built.
    print_line(kCapturing);
    auto png = screen::first_display_png(screen, {kGetScreensFailed, kNoScreens, kCaptureFailed, kEncodeFailed},
                                         [](const screen::Image& image) {
                                             print_line(kCaptured + std::to_string(image.width) + "x" +
                                                        std::to_string(image.height));
                                         });
    if (!png) return std::move(png).take_error();
    ScreenshotResult r;
    r.data = std::move(png->data);
    r.width = png->width;
    r.height = png->height;
    // Taken once the PNG is ready, so it is slightly later than the moment the picture shows.
    r.timestamp = clock::unix_seconds();
    return r;
}

fw::Result<ScreenshotResult> capture_window(screen::Screen& screen, const std::string& window_id) {
    print_line(kWindowRequested + window_id);  // printed only: every id gives the first display
    return capture_screen_image(screen);
}

fw::Result<fw::JsonText> answer(fw::Result<ScreenshotResult> r) {
    if (!r) return std::move(r).take_error();
    // Moving the result hands the PNG's buffer on instead of copying it.
    return to_json(std::move(*r));
}

// --- analysis ---

std::string data_url(const std::vector<uint8_t>& bytes) { return kDataUrlPrefix + base64::encode(bytes); }

// Used for the printed duration only: 2.346 gives "2.35", while the record keeps the full value.
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

fw::Result<ScreenAnalysis> analyze_screenshot(const fw::App& app, const ScreenshotServices& s,
                                              const std::vector<uint8_t>& image, const std::optional<std::string>& context,
                                              const std::optional<std::string>& analysis_type) {
    print_line(kAnalyzing + std::to_string(image.size()) + " bytes");
    // The steady clock is unaffected by changes to the system time. It starts before the base64
    // step, so the reported time covers encoding as well as the exchange.
    const auto start = Clock::now();
    // Only a missing value gets the default; an empty context or type is used as given.
    const std::string ctx = context.value_or(kDefaultContext);
    const std::string type = analysis_type.value_or(kDefaultType);
    // The URL labels the bytes image/png, so the caller must pass a PNG. Base64 turns 3 bytes into
    // 4 characters, so a 3,000,000-byte image becomes 4,000,000 characters of request text.
    std::string url = data_url(image);
    auto key = key_from(s.env, "OPENAI_API_KEY");
    if (!key) return fw::Error(kNoKey);
    print_line(kUsingVision);
    ChatCompletionRequest req;
    req.model = kVisionModel;
    req.messages.push_back({"user",
                            {ContentPart::of_text(screen_analysis_prompt(type, ctx)),
                             ContentPart::of_image({std::move(url), kDetail})}});
    auto reply = request_chat_completion(app.setting(kChatHostSetting), *key, req, s.chat_limit);
    if (!reply) return std::move(reply).take_error();
    // A successful reply may still hold no choices, and front() on an empty vector is undefined.
    if (reply->choices.empty()) return fw::Error(kNoAnalysis);
    ScreenAnalysis a = build_screen_analysis(reply->choices.front().message.content, type);
    // Replaces the 0.0 that build_screen_analysis leaves, since only this function knows when the
    // work began.
    a.processing_time = std::chrono::duration<double>(Clock::now() - start).count();
    print_line(kAnalysisDone + two_decimals(a.processing_time) + "s");
    return a;
}

// --- summary ---

fw::Result<SummarizeResponse> summarize_transcript(const fw::App& app, const ScreenshotServices& s,
                                                   const std::string& transcript,
                                                   const std::optional<std::string>& title) {
    auto key = key_from(s.env, "OPENAI_API_KEY");
    // The second name is tried only when the first is unset or not valid UTF-8; an empty
    // OPENAI_API_KEY still counts as found.
    if (!key) key = key_from(s.env, "CORVANTA_OPENAI_KEY");
    if (!key) return fw::Error(kNoSummaryKey);
    ChatCompletionRequest req;
    req.model = kSummaryModel;
    req.messages.push_back({"user", {ContentPart::of_text(summary_request_text(transcript, title))}});
    auto reply = request_chat_completion(app.setting(kChatHostSetting), *key, req, s.chat_limit);
    if (!reply) return std::move(reply).take_error();
    if (reply->choices.empty()) return fw::Error(kNoSummary);
    // A reference into reply, which must therefore stay alive and unmoved while the answer and the
    // fail lambda are in use.
    const std::string& answer = reply->choices.front().message.content;
    // Adds the model's whole text to the error, so a reply in the wrong shape can be seen as it
    // came.
    auto fail = [&](const std::string& why) { return fw::Error(kSummaryParseFailed + why + kRawContent + answer); };
    // The exchange function has parsed only the outer response. The message content is a string
    // that should itself hold a JSON object, so it needs parsing again.
    auto doc = strict_json::parse_members(answer);
    if (!doc) return fail(doc.error());
    SummarizeResponse out;
    std::string err;
    if (!fw::Codec<SummarizeResponse>::decode(*doc, out, err)) return fail(err);
    return out;
}

}  // namespace

// The PNG's bytes are nearly all of the answer: they go as a byte part, never through a tree.
fw::JsonText to_json(ScreenshotResult r) {
    // The keys are written out by hand and should match the field list of ScreenshotResult's
    // record in the header; a field added there does not appear here by itself.
    fw::JsonText out;
    std::string& t = out.text;
    t += "{\"data\":";
    // The byte part belongs exactly here, between the "data" key and the next comma, so the order
    // of these appends is the order of the JSON.
    fw::append_byte_part(out, std::move(r.data));
    t += ",\"width\":";
    fw::append_number(t, r.width);
    t += ",\"height\":";
    fw::append_number(t, r.height);
    t += ",\"timestamp\":";
    fw::append_number(t, r.timestamp);
    t += ",\"format\":";
    fw::append_json_string(t, r.format);
    t += '}';
    return out;
}

// Three error texts separate the stages: the request could not be completed, the service answered
// with a status outside 200 to 299, or a successful answer could not be read as the expected JSON.
fw::Result<OpenAIVisionResponse> request_chat_completion(const std::string& base, const std::string& key,
                                                         const ChatCompletionRequest& request,
                                                         std::chrono::milliseconds limit) {
    auto client = http::Client::create();
    if (!client) return fw::Error(kRequestFailed + client.error());
    http::Request req;
    req.method = "POST";
    // Plain joining: a base that ends in a slash would give "//v1/chat/completions".
    req.url = base + kChatPath;
    req.headers = {{"authorization", "Bearer " + key}, {"content-type", "application/json"}};
    req.body = fw::dump(fw::encode(request));
    req.limits.total = limit;
    auto r = std::move(*client).send(req);
    if (!r) return fw::Error(kRequestFailed + r.error());
    // Tested before the status, so an answer cut off by a limit is a failed request even when its
    // status was 200. It relies on body_error being set whenever the cut flag is.
    if (r->body_cut_by_limit) return fw::Error(kRequestFailed + *r->body_error);
    // The service's own body explains the refusal, so it joins the message; if the body could not
    // be read, the text ends after the prefix.
    if (r->head.status < 200 || r->head.status > 299)
        return fw::Error(kApiError + (r->body_error ? std::string() : http::body_text(*r)));
    // The status was a success but the body broke off, which counts as a parse failure.
    if (r->body_error) return fw::Error(kParseFailed + *r->body_error);
    auto doc = strict_json::parse_members(r->body);
    if (!doc) return fw::Error(kParseFailed + doc.error());
    OpenAIVisionResponse out;
    std::string err;
    if (!fw::Codec<OpenAIVisionResponse>::decode(*doc, out, err)) return fw::Error(kParseFailed + err);
    return out;
}

std::string screen_analysis_prompt(const std::string& analysis_type, const std::string& context) {
    // Starts from the general prompt, so an unknown or empty type still gets a usable text.
    const Prompt* p = &kGeneralPrompt;
    for (const auto& e : kPrompts)
        if (analysis_type == e.type) p = &e;
    return p->head + context + p->tail;
}

ScreenAnalysis build_screen_analysis(const std::string& answer, const std::string& analysis_type) {
    ScreenAnalysis a;
    a.description = answer;
    // The whole answer serves both as the description and as the single insight's text; nothing is
    // extracted from it. The insight's type is the one the caller asked for, even if the general
    // prompt was used for it.
    a.insights = {{analysis_type, kInsightTitle, answer, kImportance, kSuggestedAction}};
    a.confidence = kConfidence;
    a.processing_time = 0.0;
    a.detected_elements = {{kElementType, kElementText, kElementPosition, kElementConfidence}};
    return a;
}

std::string summary_request_text(const std::string& transcript, const std::optional<std::string>& title) {
    std::string text;
    // The title "Sync" puts "Meeting: Sync" and a blank line before the transcript. Without a
    // title the text begins with the transcript itself.
    if (title) text = kTitleHead + *title + "\n\n";
    return text + transcript + kSummaryInstruction;
}

void declare_screenshot_with(fw::CommandTable& t, ScreenshotServices services) {
    // Only services left null are filled in, so a caller can replace the screen or the environment
    // separately.
    if (!services.screen) services.screen = screen::x11_screen();
    if (!services.env) services.env = fw::process_env;
    // Each handler below holds its own reference, so the services live as long as the last
    // handler. They are const because the handlers share them.
    auto s = std::make_shared<const ScreenshotServices>(std::move(services));
    t.add("capture_screenshot", [s] { return answer(capture_screen_image(*s->screen)); });
    t.add("capture_window", [s](std::string id) { return answer(capture_window(*s->screen, id)); },
          fw::arg<std::string>("windowId"));
    // The handler's parameters follow the order of the argument list after it, with the app handle
    // first; context and type may be absent and get their defaults in analyze_screenshot.
    t.add("analyze_screenshot",
          [s](fw::App& app, std::vector<uint8_t> image, std::optional<std::string> context,
              std::optional<std::string> type) { return analyze_screenshot(app, *s, image, context, type); },
          fw::app_handle, fw::arg<std::vector<uint8_t>>("imageData"), fw::arg<std::optional<std::string>>("context"),
          fw::arg<std::optional<std::string>>("analysisType"));
    t.add("summarize_transcript",
          [s](fw::App& app, std::string transcript, std::optional<std::string> title) {
              return summarize_transcript(app, *s, transcript, title);
          },
          fw::app_handle, fw::arg<std::string>("transcript"), fw::arg<std::optional<std::string>>("meetingTitle"));
}

void declare_screenshot(fw::CommandTable& t) { declare_screenshot_with(t, {}); }

}  // namespace corvanta::commands
