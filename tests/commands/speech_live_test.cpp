// Dictation with real audio: espeak-ng speaks into the session's microphone feed, the pipeline
// runs on the real default input device, and a loopback service receives the segment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/shared_state.h"
#include "commands/vad_native.h"
#include "support/http_mock.h"
#include "support/speech_wav.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::le32;


// Sends a synthesised sentence through the whole dictation path and checks both ends: the event
// the page gets and the request the mock service received. The sound goes from a WAV file through
// paplay into the microphone feed, the capture pipeline turns it into one HTTP upload, and the
// service's reply comes back as an event. The order of calls matters: capture must have begun
// before the sentence is played, and the stop must come before the wait for the result.
TEST(SpeechLive, SpokenSentenceReachesTheServiceAndThePage) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test session's PulseAudio";
    const fs::path dir = fs::temp_directory_path() / ("speech_live_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path speech = dir / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -s 150 -w " + speech.string() +
                           " 'Please transcribe this short sentence for the dictation test.'").c_str()),
              0);
    std::string spoken;
    {
        std::ifstream in(speech, std::ios::binary);
        spoken.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(spoken.size(), 44u);
    // In a plain 44-byte WAV header, offset 40 holds the data size and offset 28 the bytes per
    // second, so 88200 / 44100 gives 2 seconds. The size check above keeps both reads in bounds.
    const double spoken_s = double(le32(spoken, 40)) / double(le32(spoken, 28));

    testing::MockServer mock([](const testing::RawRequest&) {
        return testing::RawReply{testing::reply_bytes(200, R"({"text":"please transcribe","processed_text":"Please transcribe."})")};
    });
    commands::VadConfig cfg;
    cfg.api_url = mock.base() + "/api/v1/voice/transcribe";
    auto state = commands::make_vad_state(cfg);  // the system's audio host
    fw::CommandTable t;
    commands::declare_vad_native(t);
    testing::TestAppOptions o;
    o.setup = [state](fw::App& a) {
        a.manage(std::make_shared<commands::ShortcutState>());
        a.manage(state);
    };
    testing::TestApp app(std::move(t), std::move(o));

    auto started = app.call("vad_native_start", R"({"authToken":"live","outputMode":"polished"})");
    ASSERT_TRUE(started.ok) << started.text;
    // The sentence has not been played yet, so this event does not depend on it. Without the wait,
    // the first words could be lost before capture runs.
    ASSERT_TRUE(app.wait_event("vad:speech-start", 1, 10000));
    ASSERT_EQ(std::system(("paplay -d micfeed " + speech.string()).c_str()), 0);
    // paplay has returned, but the last samples may still be on their way through the pipeline;
    // stopping at once could cut off the end of the sentence.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(app.call("vad_native_stop").text, "true");
    ASSERT_TRUE(app.wait_event("vad:transcription-result", 1, 30000));

    std::string result;
    for (auto& e : app.events())
        if (e.first == "vad:transcription-result") result = e.second;
    auto r = fw::Json::parse(result);
    EXPECT_EQ(r["output"], "Please transcribe.");
    EXPECT_EQ(r["text"], "please transcribe");

    auto reqs = mock.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer live");
    auto parts = testing::parse_form(reqs[0]);
    ASSERT_FALSE(parts.empty());
    const std::string& wav = parts[0].data;
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 16000u);
    // The channel count is only 16 bits wide. Reading 32 bits at offset 22 also picks up the low
    // half of the sample rate (0x3E800001 for mono at 16000), so the mask keeps the channels
    // alone.
    EXPECT_EQ(le32(wav, 22) & 0xFFFF, 1u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    // Mono 16-bit samples take two bytes each, so 96000 data bytes are 48000 samples, or 3
    // seconds.
    const double segment_s = double(wav.size() - 44) / 2 / 16000;
    // The segment spans the whole sentence plus the start-up and the pause before the stop.
    EXPECT_GE(segment_s, spoken_s * 0.95) << "spoken " << spoken_s << " s";
    EXPECT_LE(segment_s, spoken_s + 4.0) << "spoken " << spoken_s << " s";
    double sum = 0;
    size_t n = (wav.size() - 44) / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t v;
        // Copying the bytes avoids reading an int16_t through a pointer that may be misaligned.
        std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
        sum += double(v) * double(v);
    }
    // This is the root mean square of the samples. With no samples it would be 0/0, a NaN, which
    // also fails the comparison.
    EXPECT_GT(std::sqrt(sum / double(n)), 300.0) << "the segment holds the speech, not silence";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvanta
