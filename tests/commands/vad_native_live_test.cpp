// Dictation with real audio: espeak-ng speaks into the session's microphone feed, the pipeline
// runs on the real default input device, and a loopback service receives the segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/shared_state.h"
#include "commands/vad_native.h"
#include "framework/log.h"
#include "support/http_mock.h"
#include "support/speech_wav.h"
#include "support/test_app.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::le32;


// The pipeline on the system's audio host, its uploads going to a loopback mock.
struct LiveDictation {
    // Every request gets the same reply. The two texts differ in capital and full stop, so a test
    // can tell which of them became the output.
    testing::MockServer mock{[](const testing::RawRequest&) {
        return testing::RawReply{
            testing::reply_bytes(200, R"({"text":"please transcribe","processed_text":"Please transcribe."})")};
    }};
    // Members are built in the order they are declared, and this one reads mock.base(), so it has
    // to stay below mock. The app comes last because its setup copies state, and it is destroyed
    // first, while the mock still listens.
    std::shared_ptr<commands::VadState> state = [this] {
        commands::VadConfig cfg;
        cfg.api_url = mock.base() + "/api/v1/voice/transcribe";
        return commands::make_vad_state(cfg);
    }();
    testing::TestApp app{[] {
        fw::CommandTable t;
        commands::declare_vad_native(t);
        return t;
    }(), [this] {
        testing::TestAppOptions o;
        // The init-capture copies the shared pointer, so the stored function holds the state
        // itself and does not depend on this object's address.
        o.setup = [s = state](fw::App& a) {
            a.manage(std::make_shared<commands::ShortcutState>());
            a.manage(s);
        };
        return o;
    }()};
};

// Speaks a known sentence into the microphone feed between a start and a stop, then checks both
// ends: the event the page gets and the WAV the service got. The length and loudness of that WAV
// are compared with the spoken file, since the mock's reply does not depend on the audio.
TEST(SpeechLive, SpokenSentenceReachesTheServiceAndThePage) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test session's PulseAudio";
    // The process id keeps test processes running side by side out of each other's files.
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
    // In a WAV with a plain 44-byte header, offset 40 holds the data size and offset 28 the bytes
    // per second. For example, 132300 bytes at 44100 bytes per second last 3 s.
    const double spoken_s = double(le32(spoken, 40)) / double(le32(spoken, 28));

    LiveDictation live;
    auto& app = live.app;
    auto& mock = live.mock;
    auto started = app.call("vad_native_start", R"({"authToken":"live","outputMode":"polished"})");
    ASSERT_TRUE(started.ok) << started.text;
    // Playing before the pipeline has begun its segment could lose the first words, so the start
    // event is awaited first.
    ASSERT_TRUE(app.wait_event("vad:speech-start", 1, 10000));
    ASSERT_EQ(std::system(("paplay -d micfeed " + speech.string()).c_str()), 0);
    // Sound may still be on its way through the sound server when paplay returns. Without the
    // pause the stop could cut off the last word.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(app.call("vad_native_stop").text, "true");
    // The transcription arrives as an event after the stop has answered, so the reply has to be
    // waited for separately.
    ASSERT_TRUE(app.wait_event("vad:transcription-result", 1, 30000));

    std::string result;
    for (auto& e : app.events())
        if (e.first == "vad:transcription-result") result = e.second;
    auto r = fw::Json::parse(result);
    // Polished mode puts the processed text in "output", while "text" keeps the raw transcription.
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
    // The channel count is only 16 bits wide and the sample rate follows it. For 16 kHz mono the
    // 32-bit read gives 0x3E800001, and the mask leaves 1.
    EXPECT_EQ(le32(wav, 22) & 0xFFFF, 1u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    // Two bytes per sample at 16000 samples per second: 96000 bytes after the header are 3 s.
    const double segment_s = double(wav.size() - 44) / 2 / 16000;
    // The segment spans the whole sentence plus the start-up and the pause before the stop.
    EXPECT_GE(segment_s, spoken_s * 0.95) << "spoken " << spoken_s << " s";
    EXPECT_LE(segment_s, spoken_s + 4.0) << "spoken " << spoken_s << " s";
    double sum = 0;
    size_t n = (wav.size() - 44) / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
        sum += double(v) * double(v);
    }
    // 300 of 32768 is about -41 dB of full scale. A segment of the right length but nearly silent
    // would pass the checks above and fail here.
    EXPECT_GT(std::sqrt(sum / double(n)), 300.0) << "the segment holds the speech, not silence";
    fs::remove_all(dir);
}

// Amplitude of the strongest sinusoid between lo and hi Hz in a 16 kHz signal (Hann window).
double peak_amplitude(const std::vector<double>& x, double lo, double hi) {
    // At least two samples are needed, because the window divides by n - 1.
    const size_t n = x.size();
    double wsum = 0, best = 0;
    std::vector<double> w(n);
    // The window's sum is kept to undo its weighting. A sinusoid of amplitude A correlates to
    // about A * wsum / 2, so with wsum 8000 a magnitude of 1000 comes back as 0.25.
    for (size_t i = 0; i < n; ++i) wsum += w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
    // Over a one-second signal the window's main lobe is about 4 Hz wide, so steps of 1 Hz cannot
    // jump over a tone.
    for (double f = lo; f <= hi; f += 1.0) {
        double c = 0, s = 0;
        for (size_t i = 0; i < n; ++i) {
            c += x[i] * w[i] * std::cos(2 * M_PI * f * double(i) / 16000);
            s += x[i] * w[i] * std::sin(2 * M_PI * f * double(i) / 16000);
        }
        best = std::max(best, 2 * std::hypot(c, s) / wsum);
    }
    return best;
}

// A 48 kHz microphone hearing 1 kHz and 12 kHz: the service gets the 1 kHz tone at its level
// and nothing where the 12 kHz tone would fold (4 kHz).
TEST(SpeechLive, HighToneDoesNotFoldIntoTheSpeechBand) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test session's PulseAudio";
    const fs::path dir = fs::temp_directory_path() / ("speech_live_tones_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path mix = dir / "mix.wav";
    // The two tones together reach at most half of full scale, so the sum never clips and adds no
    // distortion of its own.
    constexpr double kAmp = 0.25;
    {
        // 3 s of 48 kHz stereo 16-bit, both tones in both channels.
        const uint32_t frames = 3 * 48000;
        std::string wav(44 + frames * 4, '\0');
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&wav[at], &v, 4); };
        auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&wav[at], &v, 2); };
        std::memcpy(&wav[0], "RIFF", 4);
        // The RIFF size leaves out the first 8 bytes: 576000 bytes of data plus 44 of header give
        // 576036.
        put32(4, uint32_t(wav.size() - 8));
        std::memcpy(&wav[8], "WAVEfmt ", 8);
        put32(16, 16), put16(20, 1), put16(22, 2), put32(24, 48000), put32(28, 48000 * 4), put16(32, 4), put16(34, 16);
        std::memcpy(&wav[36], "data", 4);
        put32(40, frames * 4);
        for (uint32_t i = 0; i < frames; ++i) {
            const double t = double(i) / 48000;
            const auto v = int16_t(std::lround(
                32767 * kAmp * (std::sin(2 * M_PI * 1000 * t) + std::sin(2 * M_PI * 12000 * t))));
            put16(44 + 4 * i, uint16_t(v)), put16(46 + 4 * i, uint16_t(v));
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // paplay opens it.
        std::ofstream(mix, std::ios::binary) << wav;
    }

    std::vector<std::string> lines;
    // Registered before the start, because the line with the device's rate and channels is logged
    // while the pipeline starts.
    int obs = fw::log::add_observer([&](const fw::log::Record& r) { lines.push_back(r.message); });
    LiveDictation live;
    auto started = live.app.call("vad_native_start");
    ASSERT_TRUE(started.ok) << started.text;
    ASSERT_TRUE(live.app.wait_event("vad:speech-start", 1, 10000));
    ASSERT_EQ(std::system(("paplay -d micfeed " + mix.string()).c_str()), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(live.app.call("vad_native_stop").text, "true");
    fw::log::remove_observer(obs);
    ASSERT_TRUE(live.app.wait_event("vad:transcription-result", 1, 30000));
    // Confirms that the device really ran at 48 kHz. There 12 kHz is a valid tone, and reducing to
    // 16 kHz without a filter would fold it to 16 - 12 = 4 kHz.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[VadNative] Input: rate=48000Hz, ch=2"), lines.end());

    auto parts = testing::parse_form(live.mock.requests().at(0));
    const std::string& wav = parts.at(0).data;
    std::vector<double> x;
    for (size_t at = 44; at + 1 < wav.size(); at += 2) x.push_back(testing::le16s(wav, at) / 32768.0);
    // The middle second of where the tones are.
    double peak = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    // Trims the quiet before and after playback. A sine passes zero for a few samples only, so the
    // cut lands close to the real edges.
    size_t first = 0, last = x.size();
    while (first < x.size() && std::fabs(x[first]) < peak / 4) ++first;
    while (last > first && std::fabs(x[last - 1]) < peak / 4) --last;
    // Two of the three seconds must remain. This also keeps the 8000 samples taken on either side
    // of the middle inside the tones, away from their edges.
    ASSERT_GE(last - first, 2u * 16000) << "the tones were not heard";
    const size_t mid = (first + last) / 2;
    const std::vector<double> steady(x.begin() + long(mid - 8000), x.begin() + long(mid + 8000));
    const double one_k = peak_amplitude(steady, 990, 1010), folded = peak_amplitude(steady, 3900, 4100);
    // Within 1.5 dB means an amplitude between about 0.21 and 0.30 for the 0.25 that was played.
    EXPECT_NEAR(20 * std::log10(one_k / kAmp), 0.0, 1.5);
    // -50 dB of 0.25 is about 0.0008. The floor of 1e-9 keeps the logarithm finite if nothing at
    // all is found.
    EXPECT_LT(20 * std::log10(std::max(folded, 1e-9) / kAmp), -50.0);
    std::fprintf(stderr, "1 kHz %.2f dB, 4 kHz band %.1f dB against the 12 kHz source\n", 20 * std::log10(one_k / kAmp),
                 20 * std::log10(std::max(folded, 1e-9) / kAmp));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace corvanta
