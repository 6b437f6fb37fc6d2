#pragma once
// The screenshot module: pictures of the first display, their analysis by the chat-completions
// service, and meeting transcript summaries through the same service.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/codec.h"
#include "framework/json_text.h"
#include "framework/paths.h"
#include "platform/screen/screen.h"

namespace corvanta::commands {

struct ScreenshotResult {
    std::vector<uint8_t> data;  // the PNG file
    uint32_t width = 0, height = 0;
    uint64_t timestamp = 0;  // whole seconds since 1970, read after encoding
    std::string format = "png";
};
CORVANTA_RECORD(ScreenshotResult, data, width, height, timestamp, format)

// The record's JSON text, written without a tree of its bytes.
fw::JsonText to_json(ScreenshotResult r);

// --- The chat-completions exchange -------------------------------------------------------------

struct ImageUrl {
    std::string url, detail;
};
CORVANTA_RECORD(ImageUrl, url, detail)

// A text part or an image part; written with "type" first, then its one payload key.
struct ContentPart {
    std::string type;  // "text" or "image_url"
    std::string text;
    ImageUrl image_url;
    static ContentPart of_text(std::string t) { return {"text", std::move(t), {}}; }
    static ContentPart of_image(ImageUrl u) { return {"image_url", {}, std::move(u)}; }
};

struct ChatMessage {
    std::string role = "user";
    std::vector<ContentPart> content;
};
CORVANTA_RECORD(ChatMessage, role, content)

struct ChatCompletionRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    uint32_t max_tokens = 1000;
};
CORVANTA_RECORD(ChatCompletionRequest, model, messages, max_tokens)

struct OpenAIResponseMessage {
    std::string content;
};
CORVANTA_RECORD(OpenAIResponseMessage, content)

struct OpenAIChoice {
    OpenAIResponseMessage message;
};
CORVANTA_RECORD(OpenAIChoice, message)

struct OpenAIUsage {
    uint32_t prompt_tokens = 0, completion_tokens = 0, total_tokens = 0;
};
CORVANTA_RECORD(OpenAIUsage, prompt_tokens, completion_tokens, total_tokens)

struct OpenAIVisionResponse {
    std::vector<OpenAIChoice> choices;
    std::optional<OpenAIUsage> usage;
};
CORVANTA_RECORD(OpenAIVisionResponse, choices, usage)

inline constexpr auto kChatTimeLimit = std::chrono::seconds(120);  // the whole exchange

// One POST to `base` + "/v1/chat/completions" on a client of its own; no retry.
fw::Result<OpenAIVisionResponse> request_chat_completion(const std::string& base, const std::string& key,
                                                         const ChatCompletionRequest& request,
                                                         std::chrono::milliseconds limit = kChatTimeLimit);

// --- Screen analysis ----------------------------------------------------------------------------

struct ElementPosition {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
CORVANTA_RECORD(ElementPosition, x, y, width, height)

struct DetectedElement {
    std::string element_type, text;
    ElementPosition position;
    double confidence = 0;
};
CORVANTA_RECORD(DetectedElement, element_type, text, position, confidence)

struct ScreenInsight {
    std::string insight_type, title, description, importance, suggested_action;
};
CORVANTA_RECORD(ScreenInsight, insight_type, title, description, importance, suggested_action)

struct ScreenAnalysis {
    std::string description;
    std::vector<ScreenInsight> insights;
    double confidence = 0;
    double processing_time = 0;  // seconds
    std::vector<DetectedElement> detected_elements;
};
CORVANTA_RECORD(ScreenAnalysis, description, insights, confidence, processing_time, detected_elements)

std::string screen_analysis_prompt(const std::string& analysis_type, const std::string& context);
ScreenAnalysis build_screen_analysis(const std::string& answer, const std::string& analysis_type);

// --- Transcript summary -------------------------------------------------------------------------

struct SummarizeResponse {
    std::string summary;
    std::vector<std::string> action_items, key_topics;
};
CORVANTA_RECORD(SummarizeResponse, summary, action_items, key_topics)

std::string summary_request_text(const std::string& transcript, const std::optional<std::string>& title);

// --- The module ---------------------------------------------------------------------------------

struct ScreenshotServices {
    std::shared_ptr<screen::Screen> screen = nullptr;  // null: the X11 screen
    fw::EnvFn env = nullptr;  // null: the process environment, read at each call
    std::chrono::milliseconds chat_limit = kChatTimeLimit;
};

void declare_screenshot_with(fw::CommandTable& t, ScreenshotServices services);
void declare_screenshot(fw::CommandTable& t);  // the real services

}  // namespace corvanta::commands

namespace corvanta::fw {
template <>
struct Codec<commands::ContentPart> {
    static OJson encode(const commands::ContentPart& p) {
        OJson o = OJson::object();
        o["type"] = p.type;
        if (p.type == "image_url") o["image_url"] = Codec<commands::ImageUrl>::encode(p.image_url);
        else o["text"] = p.text;
        return o;
    }
};
}  // namespace corvanta::fw
