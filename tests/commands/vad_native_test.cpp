// The voice commands' own part: the options and token they store, and the settings from the environment.
#include <gtest/gtest.h>

#include <optional>

#include "commands/vad_native.h"
#include "framework/log.h"
#include "support/vad_pipeline_fixture.h"

namespace corvanta {
namespace {

using Pipeline = testing::VadPipelineTest;

// A start while dictation is running answers "true" and opens no second stream, yet its options
// replace the stored ones. The upload after the stop therefore carries the second token, language
// and prompt, together with the hotwords configured later.
TEST_F(Pipeline, SecondStartKeepsTheDeviceButStoresItsOptions) {
    build(16000, 1);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"old"})").text, "true");
    // One frame goes in between the two starts, so there is a segment to upload after the stop.
    feed_frames(1);
    ASSERT_EQ(app_->call("vad_native_start", R"({"authToken":"new","language":"fr","prompt":"names"})").text, "true");
    EXPECT_EQ(mic_->streams().size(), 1u);
    ASSERT_EQ(app_->call("vad_configure", R"({"hotwords":"Corvanta"})").text, "true");
    ASSERT_EQ(app_->call("vad_native_stop").text, "true");
    ASSERT_TRUE(app_->wait_event("vad:transcription-result"));
    auto req = mock_->requests().at(0);
    EXPECT_EQ(req.headers.at("authorization"), "Bearer new");
    std::vector<std::string> got;
    // The audio bytes are blanked, so one comparison covers the names, order and values of the
    // form's parts.
    for (auto& p : testing::parse_form(req)) got.push_back(p.name + "=" + (p.name == "file" ? "" : p.data));
    EXPECT_EQ(got, (std::vector<std::string>{"file=", "model=whisper-1", "response_format=json", "language=fr",
                                             "prompt=names", "hotwords=Corvanta"}));
}

// Goes through the four ways a start can meet a token: none stored or given, one given, none given
// with one stored, and an empty one given. The log may tell a token's length but not its text.
TEST_F(Pipeline, TokenNeverReachesTheLog) {
    build(16000, 1);
    std::vector<fw::log::Record> recs;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") recs.push_back(r);
    });
    ASSERT_TRUE(app_->call("vad_native_start").ok);
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":"s3cret-token"})").ok);
    ASSERT_TRUE(app_->call("vad_native_start").ok);
    ASSERT_TRUE(app_->call("vad_native_start", R"({"authToken":""})").ok);
    app_->call("vad_native_stop");
    fw::log::remove_observer(obs);
    std::vector<std::string> token_lines;
    for (auto& r : recs) {
        // Looking for the first six characters also catches a token that was logged cut short.
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
        // The record's level is put in front of the text, so the comparison covers it too: 4 where
        // the call brought no token, 3 where it did.
        if (r.message.rfind("[VadNative] auth_token=", 0) == 0)
            token_lines.push_back(std::to_string(int(r.level)) + " " + r.message);
    }
    EXPECT_EQ(token_lines, (std::vector<std::string>{"4 [VadNative] auth_token=None, has_key=false",
                                                     "3 [VadNative] auth_token=12 chars, has_key=true",
                                                     "4 [VadNative] auth_token=None, has_key=true",
                                                     "3 [VadNative] auth_token=0 chars, has_key=true"}));
    // An empty token counts as given and replaces the stored one, whereas the third start, with no
    // token, left it alone.
    EXPECT_EQ(state_->config->lock_ignoring_poison()->api_key, "");
}

// Each configure call changes only the fields it names: local=true from the first call is still
// there in the second call's log line, and the language stays "en" throughout.
TEST_F(Pipeline, ConfigureAndModeCommands) {
    build(16000, 1);
    std::vector<std::string> lines;
    int obs = fw::log::add_observer([&](const fw::log::Record& r) {
        if (r.target == "corvanta_app_lib::commands::vad_native") lines.push_back(r.message);
    });
    EXPECT_EQ(app_->call("vad_configure", R"({"useLocal":true})").text, "true");
    EXPECT_EQ(app_->call("vad_configure", R"({"silenceThresholdMs":1500,"whisperModel":"small","outputMode":"polished"})").text,
              "true");
    // A negative threshold is refused as a whole, and the expected log below has no "Config
    // updated" line for it.
    EXPECT_FALSE(app_->call("vad_configure", R"({"silenceThresholdMs":-1})").ok);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":true})").text, "true");
    // The mode is kept in the shortcut registry, not in the voice settings, so it is read back
    // from there.
    EXPECT_TRUE(shortcuts_->registry->lock_ignoring_poison()->vad_mode);
    EXPECT_EQ(app_->call("vad_set_mode", R"({"enabled":false})").text, "true");
    // "enabled" has no default: leaving it out fails, logs nothing and keeps the mode at false.
    EXPECT_FALSE(app_->call("vad_set_mode", "{}").ok);
    fw::log::remove_observer(obs);
    EXPECT_FALSE(shortcuts_->registry->lock_ignoring_poison()->vad_mode);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[VadNative] Config updated: lang=en, mode=raw, silence=0ms, local=true, model=base.en",
                         "[VadNative] Config updated: lang=en, mode=polished, silence=1500ms, local=true, model=small",
                         "[VadNative] VAD mode set to: true", "[VadNative] VAD mode set to: false"}));
}

// An empty variable is a value and is kept. Only an unset one, or one that is not valid UTF-8,
// gives way to the fallback.
TEST(VadConfigEnv, FallbacksOnlyForUnsetOrInvalidValues) {
    struct Case {
        std::optional<std::string> url, key;
        std::string want_url, want_key;
    };
    // The last row holds bytes that are not UTF-8: 0xff never occurs in it, and 0xc3 opens a
    // two-byte character whose second byte is absent.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "https://default/api/v1/voice/transcribe", ""},
        {"http://127.0.0.1:9/x", "k", "http://127.0.0.1:9/x", "k"},
        {"", "", "", ""},
        {std::string("\xff"), std::string("\xc3"), "https://default/api/v1/voice/transcribe", ""},
    };
    for (const auto& c : cases) {
        // The lookup is passed in as a function, so the cases neither read nor change the
        // process's real environment.
        auto env = [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "WHISPER_API_URL") return c.url;
            if (std::string(name) == "WHISPER_API_KEY") return c.key;
            return std::nullopt;
        };
        auto cfg = commands::make_vad_config(env, "https://default/api/v1/voice/transcribe");
        EXPECT_EQ(cfg.api_url, c.want_url);
        EXPECT_EQ(cfg.api_key, c.want_key);
        // These settings do not come from the two variables and must be the same in every case.
        EXPECT_EQ(cfg.language, "en");
        EXPECT_EQ(cfg.output_mode, "raw");
        EXPECT_EQ(cfg.whisper_model, "base.en");
    }
}

}  // namespace
}  // namespace corvanta
