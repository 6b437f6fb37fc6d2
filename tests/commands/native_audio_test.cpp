// The recorder commands over the fake device layer, and every command on the real one when sound fails.
#include <gtest/gtest.h>
#include <cstring>

#include <chrono>
#include <cmath>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/audio_feedback.h"
#include "commands/native_audio.h"
#include "framework/log.h"
#include "platform/audio/microphone.h"
#include "support/env_override.h"
#include "support/eventually.h"
#include "support/fake_audio.h"
#include "support/pulse_server.h"
#include "support/test_app.h"
#include "support/audio_app.h"
#include "support/audio_support.h"
#include "support/log_capture.h"

namespace audio = corvanta::audio;
namespace cmd = corvanta::commands;
namespace fw = corvanta::fw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_test::le32;
using audio_test::read_all;
using corvanta::testing::LogCapture;
using audio_test::AudioApp;

namespace {

// Tests the recorder commands from start to finished WAV file, mostly by feeding samples to a fake
// microphone and then reading the file, the events, the status and the log. A feed enters on the
// caller's side, while a processing thread takes whole chunks of 1024 frames from a ring buffer,
// resamples them to 16 kHz and writes 16-bit mono; the expected sizes follow from those steps.
// Stopping ends that thread and completes the header, so files are read after a stop or a
// recording-stopped event. The last tests use the real device layer against private PulseAudio
// servers chosen by PULSE_SERVER.
std::string unquote(const std::string& json) { return fw::Json::parse(json).get<std::string>(); }

// The recorder's log lines are matched by level, this target and text together.
const std::string kNativeTarget = "corvanta_app_lib::commands::native_audio";

// JSON has no NaN, so a null level is turned back into one; a comparison with EXPECT_NEAR then
// fails instead of passing as 0.
float status_rms(AudioApp& a) {
    auto s = a.call("native_audio_status");
    EXPECT_TRUE(s.ok) << s.text;
    auto j = fw::Json::parse(s.text);
    return j["rms"].is_null() ? NAN : j["rms"].get<float>();
}

}  // namespace

// ---- recorder ----

// A slow sweep: any sample dropped from the middle shows as a jump.
std::vector<float> sweep(size_t n) {
    std::vector<float> v(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        // The phase is summed step by step, so the wave stays continuous while its frequency
        // climbs from 100 Hz towards 1000 Hz; half way, at 550 Hz, a step is about 0.216 radians.
        phase += 2 * M_PI * (100.0 + 900.0 * static_cast<double>(i) / static_cast<double>(n)) / 16000.0;
        v[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return v;
}

TEST(NativeAudio, AFullDiskCutsTheRecordingShortAndSaysSo) {
    // 5 s is 80000 samples, or 160000 bytes in the file: more than twice what the 64 KiB disk
    // below can take.
    const auto input = sweep(5 * 16000);
    auto record = [&](AudioApp& a) {
        auto mic = a.mic(16000, 1);
        EXPECT_EQ(a.call("native_audio_start").text, "true");
        // Slices of 100 ms; 80000 is a multiple of 1600, so the last slice ends exactly at the end
        // of the input.
        for (size_t at = 0; at < input.size(); at += 1600)
            EXPECT_TRUE(mic->last_stream()->feed(std::vector<float>(input.begin() + at, input.begin() + at + 1600)));
        return a.call("native_audio_stop");
    };
    // The same input on a roomy disk gives the reference that the cut file is compared with, byte
    // for byte.
    AudioApp whole;
    auto ref = record(whole);
    ASSERT_TRUE(ref.ok) << ref.text;
    auto full = read_all(unquote(ref.text));

    audio_test::TinyDisk disk(64 * 1024);
    LogCapture logs;
    AudioApp a(disk.path);
    auto r = record(a);
    ASSERT_FALSE(r.ok);
    auto files = a.wav_files();
    ASSERT_EQ(files.size(), 1u);
    auto cut = read_all(files[0]);
    ASSERT_GT(cut.size(), 44u + 16000);
    ASSERT_LT(cut.size(), full.size());
    // Offset 40 holds the length of the audio and offset 4 the file's length less 8. Both must
    // match what was kept, or a player would look for audio that is not there.
    EXPECT_EQ(le32(cut, 40), cut.size() - 44);
    EXPECT_EQ(le32(cut, 4), cut.size() - 8);
    // The audio kept is exactly the beginning of the whole recording: nothing spliced.
    EXPECT_TRUE(std::equal(cut.begin() + 44, cut.end(), full.begin() + 44));
    char kept[32];
    // 16000 samples of 2 bytes are 32000 bytes a second, so 48000 bytes of audio would read as
    // 1.5.
    std::snprintf(kept, sizeof kept, "%.1f", static_cast<double>(cut.size() - 44) / 32000.0);
    // A full file system fails a write with ENOSPC, a file size limit with EFBIG; which one
    // applies here depends on whether the disk is a mounted one.
    const std::string why = std::strerror(disk.mounted() ? ENOSPC : EFBIG);
    EXPECT_EQ(r.text, "Recording cut short: " + why + "; the first " + kept + " s are kept in " + files[0].string());
    // A recording cut short is reported by the failed stop, not by the event that announces a good
    // file.
    EXPECT_TRUE(a.events_named("recording-stopped").empty());
    // Much of the input is still to come when the first write fails, yet the failure is logged
    // once, not for each chunk.
    EXPECT_EQ(logs.count("[ProcessThread] Failed to write the recording: " + why + "; no more audio is written"), 1u);

    // Once there is room again, the next recording works.
    fs::remove(files[0]);
    disk.grow();
    auto again = record(a);
    ASSERT_TRUE(again.ok) << again.text;
    // An identical file shows that nothing of the cut recording, neither samples nor filter state,
    // leaks into the next one.
    EXPECT_EQ(read_all(unquote(again.text)), full);
    EXPECT_EQ(a.events_named("recording-stopped").size(), 1u);
}

// The level is the root mean square after mixing down to mono. For 0.6 and -0.8 it is sqrt((0.36 +
// 0.64) / 2), about 0.707; for the stereo pairs the means are 0.3 and -0.3, so it is 0.3. An empty
// mono buffer sets the level to 0, while a four-channel buffer without one whole frame leaves the
// old level standing.
TEST(NativeAudio, LevelAndMonoMixOfOneBuffer) {
    struct Case {
        const char* name;
        uint16_t channels;
        std::vector<float> buffer;
        float level;  // NAN: unchanged from the 0.125 set before
    } cases[] = {
        {"mono", 1, {0.6f, -0.8f}, std::sqrt(0.5f)},
        {"mono empty", 1, {}, 0.0f},
        {"stereo means", 2, {0.5f, 0.1f, -0.5f, -0.1f}, 0.3f},
        {"stereo trailing half frame ignored", 2, {0.5f, 0.1f, 0.9f}, 0.3f},
        {"four channels, no whole frame", 4, {1.0f, 1.0f, 1.0f}, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioApp a;
        auto mic = a.mic(16000, c.channels);
        ASSERT_TRUE(a.call("native_audio_start").ok);
        // One whole frame of 0.125 sets a level that differs from 0, so a level left unchanged can
        // be told from one that was reset. The value is exact in binary.
        std::vector<float> seed(c.channels, 0.125f);
        ASSERT_TRUE(mic->last_stream()->feed(seed));
        ASSERT_TRUE(mic->last_stream()->feed(c.buffer));
        float want = std::isnan(c.level) ? 0.125f : c.level;
        // The status is read without a wait, so the level must be up to date by the time feed
        // returns.
        EXPECT_NEAR(status_rms(a), want, 1e-6);
    }
}

TEST(NativeAudio, StereoRecordingHoldsTheFrameMeansAt16kHz) {
    AudioApp a;
    auto mic = a.mic(16000, 2);
    ASSERT_TRUE(a.call("native_audio_start").ok);
    std::vector<float> buf;
    for (int i = 0; i < 1000; ++i) buf.insert(buf.end(), {0.5f, 0.1f});
    // 5000 frames make four chunks, 4096 frames, with 904 left over.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(mic->last_stream()->feed(buf));  // 5000 frames
    auto stop = a.call("native_audio_stop");
    ASSERT_TRUE(stop.ok) << stop.text;
    auto b = read_all(unquote(stop.text));
    // Four whole chunks of 1024 frames reach the file; the rest is dropped at the stop.
    ASSERT_EQ(b.size(), 44u + 2 * 4096);
    // 36 is the 44-byte header less the 8 bytes that the size at offset 4 does not count.
    EXPECT_EQ(le32(b, 4), 36u + 2 * 4096);
    EXPECT_EQ(le32(b, 40), 2u * 4096);
    // Sample 3000 of 4096, low byte first. It lies well past the start, where the resampler's
    // filter is still rising from silence and the value would be too small.
    int16_t mid = static_cast<int16_t>(b[44 + 2 * 3000] | b[45 + 2 * 3000] << 8);
    EXPECT_NEAR(mid, 9830, 3);  // 0.3 * 32767 once the filter has settled
}

// A burst far larger than the ring finds it full: the loss is logged, each lost frame once
// (mono or mixed down from stereo), and the recording goes on.
TEST(NativeAudio, SamplesTheRingCannotHoldAreLoggedAsLost) {
    // The ring holds 480000 samples, 30 s at 16 kHz; the burst is four times that, 1920000 frames.
    constexpr size_t kRing = 480000, kFrames = 4 * kRing;
    for (uint16_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        AudioApp a;
        LogCapture logs;
        auto mic = a.mic(16000, channels);
        ASSERT_TRUE(a.call("native_audio_start").ok);
        // All of it goes in with one feed, which leaves the processing thread little time to make
        // room.
        ASSERT_TRUE(mic->last_stream()->feed(std::vector<float>(kFrames * channels, 0.1f)));
        std::this_thread::sleep_for(50ms);  // the processing thread goes round a few times
        auto stop = a.call("native_audio_stop");
        ASSERT_TRUE(stop.ok) << stop.text;
        // The loss may be spread over several log lines, so their counts are added up. The number
        // stands right after the "] " that closes the line's tag.
        uint64_t lost = 0;
        for (auto& m : logs.messages_containing("samples lost: the ring buffer was full"))
            lost += std::stoull(m.substr(m.find("] ") + 2));
        // At 16 kHz a chunk of 1024 frames becomes 1024 samples; what the ring held at the stop,
        // less than a chunk, is dropped. At the least what the full ring holds reaches the file.
        const size_t written = (read_all(unquote(stop.text)).size() - 44) / 2;
        // 480000 / 1024 is 468 whole chunks, so at least 479232 samples must be in the file.
        EXPECT_GE(written, kRing / 1024 * 1024);
        // This must hold before the next line subtracts: the values are unsigned, and a loss
        // counted twice would wrap round to a huge number.
        ASSERT_LE(lost + written, kFrames);
        // Frames neither written nor logged can only be the unfinished chunk at the stop. For
        // stereo this also shows that the loss is counted in frames, not in single samples.
        EXPECT_LT(kFrames - written - lost, 1024u);
    }
}

TEST(NativeAudio, FileSizeFollowsTheResamplerAt48kHz) {
    AudioApp a;
    auto mic = a.mic(48000, 1);
    ASSERT_TRUE(a.call("native_audio_start").ok);
    // 480 samples are 10 ms and do not divide 1024, so the chunks have to be put together across
    // feeds.
    std::vector<float> buf(480, 0.1f);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(mic->last_stream()->feed(buf));  // 14400 samples: 14 chunks
    auto stop = a.call("native_audio_stop");
    ASSERT_TRUE(stop.ok);
    // 14 chunks of 1024 = 14336 samples hold 27 whole blocks of 513 -> 27 * 171 samples.
    size_t s = 27 * 171;
    auto b = read_all(unquote(stop.text));
    EXPECT_EQ(b.size(), 44 + 2 * s);
    EXPECT_EQ(le32(b, 40), 2 * s);
}

TEST(NativeAudio, LifecycleEventsAndRepeatedCalls) {
    AudioApp a;
    LogCapture logs;
    auto mic = a.mic(48000, 2);
    // The whole text is compared, so the order of the keys and the form 0.0 are fixed too.
    EXPECT_EQ(a.call("native_audio_status").text, R"({"recording":false,"duration_ms":0,"rms":0.0})");
    // With nothing recorded yet, a stop answers with an empty path and a warning.
    EXPECT_EQ(a.call("native_audio_stop").text, R"("")");
    EXPECT_TRUE(logs.has(fw::log::Level::Warn, kNativeTarget,
                         "[NativeAudioRecorder] Not recording, ignoring stop request"));

    ASSERT_EQ(a.call("native_audio_start").text, "true");
    // A repeated start also answers true, but it must open no second stream and send no second
    // event.
    EXPECT_EQ(a.call("native_audio_start").text, "true");
    EXPECT_TRUE(logs.has(fw::log::Level::Warn, kNativeTarget,
                         "[NativeAudioRecorder] Already recording, ignoring start request"));
    EXPECT_EQ(mic->streams().size(), 1u);
    auto started = a.events_named("recording-started");
    ASSERT_EQ(started.size(), 1u);
    auto sj = fw::Json::parse(started[0]);
    auto path = sj["outputPath"].get<std::string>();
    EXPECT_EQ(started[0].rfind(R"({"outputPath":)", 0), 0u);
    // The event gives the device's rate, not the 16000 Hz of the file.
    EXPECT_EQ(sj["sampleRate"], 48000);
    // The name carries the same timestamp as the event, so either can be found from the other.
    EXPECT_EQ(fs::path(path).filename().string(),
              "corvanta_recording_" + std::to_string(sj["timestamp"].get<int64_t>()) + ".wav");
    EXPECT_EQ(fs::path(path).parent_path(), a.temp);
    // output_max=342 is two blocks of 171: up to 512 samples left from before and 1024 new ones
    // complete at most two blocks of 513. The last line comes from the processing thread, so the
    // log is waited for.
    for (const char* line : {"[NativeAudioRecorder] Starting recording...",
                             "[NativeAudioRecorder] Using input device: Fake microphone",
                             "[NativeAudioRecorder] Sample rate: 48000 Hz, Channels: 2",
                             "[NativeAudioRecorder] Creating Fft resampler: 48000 Hz -> 16000 Hz",
                             "[NativeAudioRecorder] Pre-allocating buffers: input=1024, output_max=342",
                             "[NativeAudioRecorder] Recording started successfully",
                             "[ProcessThread] Audio processing thread started"})
        EXPECT_TRUE(logs.eventually_has(fw::log::Level::Info, kNativeTarget, line)) << line;
    EXPECT_TRUE(fw::Json::parse(a.call("native_audio_status").text)["recording"].get<bool>());

    auto stop = a.call("native_audio_stop");
    ASSERT_TRUE(stop.ok);
    EXPECT_EQ(unquote(stop.text), path);
    // The stop must let go of the device's stream, or the microphone would stay in use.
    EXPECT_TRUE(mic->last_stream()->dropped());
    auto stopped = a.events_named("recording-stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].rfind(R"({"durationMs":)", 0), 0u);
    EXPECT_EQ(fw::Json::parse(stopped[0])["filePath"], path);
    // Nothing was fed, so nothing is left to drain.
    EXPECT_TRUE(logs.has(fw::log::Level::Info, kNativeTarget,
                         "[ProcessThread] Draining remaining 0 samples from ring buffer"));
    EXPECT_TRUE(logs.has(fw::log::Level::Info, kNativeTarget, "[ProcessThread] Audio processing thread finished"));

    // Idle again: the same path every time, no further events; the level stays.
    EXPECT_EQ(unquote(a.call("native_audio_stop").text), path);
    EXPECT_EQ(unquote(a.call("native_audio_stop").text), path);
    EXPECT_EQ(a.events_named("recording-stopped").size(), 1u);
    auto status = fw::Json::parse(a.call("native_audio_status").text);
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["duration_ms"], 0);

    // A recording without a single chunk is a bare header: 60 base64 characters.
    auto b64 = a.call("native_audio_read_file", fw::dump(fw::Json{{"filePath", path}}));
    ASSERT_TRUE(b64.ok);
    // 44 bytes are 15 groups of at most three, and each group takes four characters with padding.
    EXPECT_EQ(unquote(b64.text).size(), 60u);
    EXPECT_EQ(unquote(b64.text).rfind("UklGRiQAAABXQVZF", 0), 0u);
}

TEST(NativeAudio, FailuresLeaveAnEmptyWavAndTheNextStartWorks) {
    // These failures come after the file has been created, so each attempt leaves a WAV holding
    // just its header. The want texts are beginnings, as the resampler's own reason may vary.
    struct Case {
        const char* want;
        void (*inject)(audio::FakeDeviceSpec&);
    } cases[] = {
        {"Failed to build input stream: format refused", [](audio::FakeDeviceSpec& s) { s.build_error = "format refused"; }},
        {"Failed to start stream: device busy", [](audio::FakeDeviceSpec& s) { s.play_error = "device busy"; }},
        {"Failed to create resampler: ", [](audio::FakeDeviceSpec& s) { s.default_config = audio::StreamConfig{1, 0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        AudioApp a;
        auto mic = a.mic(48000, 1);
        // The working settings are kept, so that the same device can be repaired for the second
        // start.
        auto good = mic->spec();
        auto bad = good;
        c.inject(bad);
        mic->set(bad);
        auto r = a.call("native_audio_start");
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(c.want, 0), 0u) << r.text;
        // When play fails, the stream has already been built and must still be released.
        EXPECT_EQ(mic->live_streams(), 0u);
        auto files = a.wav_files();
        ASSERT_EQ(files.size(), 1u);
        auto b = read_all(files[0]);
        // The sizes in the header are filled in even though no audio came: 36 at offset 4 and 0 at
        // offset 40.
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(le32(b, 4), 36u);
        EXPECT_EQ(le32(b, 40), 0u);
        EXPECT_FALSE(fw::Json::parse(a.call("native_audio_status").text)["recording"].get<bool>());

        mic->set(good);
        // This start may fall within the same second as the failed one, and the first file's name
        // is then taken; the count of two below shows that it was not reused.
        ASSERT_EQ(a.call("native_audio_start").text, "true");
        EXPECT_EQ(a.wav_files().size(), 2u);  // the failed attempt's file survives
        ASSERT_TRUE(a.call("native_audio_stop").ok);
    }
}

TEST(NativeAudio, ErrorsBeforeTheFileExists) {
    AudioApp a;
    // No microphone has been added yet, so there is no default input device.
    EXPECT_EQ(a.call("native_audio_start").text, "No input device available");
    auto mic = a.mic(48000, 1);
    auto spec = mic->spec();
    spec.default_config = fw::Error("no format");
    mic->set(spec);
    EXPECT_EQ(a.call("native_audio_start").text, "Failed to get default input config: no format");
    // The device and its format are asked for before a file is created, so neither failure leaves
    // one behind.
    EXPECT_TRUE(a.wav_files().empty());

    auto missing = a.call("native_audio_read_file", R"({"filePath":"/nonexistent/x.wav"})");
    EXPECT_EQ(missing.text, "Failed to read recording file: No such file or directory");
    // A folder gets the system's own wording, not the "not a regular file" that a FIFO or a device
    // gets.
    auto folder = a.call("native_audio_read_file", fw::dump(fw::Json{{"filePath", a.temp.string()}}));
    EXPECT_EQ(folder.text, "Failed to read recording file: Is a directory");
    EXPECT_FALSE(a.call("native_audio_read_file").ok);  // missing argument: the bridge refuses
}

// Only a regular file within the cap is read: a FIFO would hold the worker and a device or a
// sparse giant would take the memory, so they are refused before a byte is read, in the file
// commands' words.
TEST(NativeAudio, ReadFileRefusesWhatIsNoRecordingFile) {
    AudioApp a;
    const auto fifo = a.temp / "pipe.wav", giant = a.temp / "giant.wav", over = a.temp / "over.wav";
    // Opening a FIFO to read waits for a writer, and none comes here: a read that did not look at
    // the file type first would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(giant).close();
    // Growing an empty file this way sets its length without writing data, so 1 GiB takes next to
    // no disk space.
    std::filesystem::resize_file(giant, uintmax_t(1) << 30);
    std::ofstream(over).close();
    // One byte over 256 MiB, 268435457, to pin the limit itself and not just some large size.
    std::filesystem::resize_file(over, (uintmax_t(256) << 20) + 1);
    const struct {
        std::string path, error;
    } cases[] = {
        {fifo.string(), "Failed to read recording file: not a regular file"},
        {"/dev/zero", "Failed to read recording file: not a regular file"},
        {giant.string(), "File too large (1073741824 bytes). Maximum size is 256MB."},
        {over.string(), "File too large (268435457 bytes). Maximum size is 256MB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = a.call("native_audio_read_file", fw::dump(fw::Json{{"filePath", c.path}}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
    }
}

// An empty file is no error: its base64 is the empty string, and the read is logged like any
// other.
TEST(NativeAudio, ReadFileOfAnEmptyFile) {
    AudioApp a;
    LogCapture logs;
    auto p = a.temp / "empty.bin";
    std::ofstream(p).close();
    auto r = a.call("native_audio_read_file", fw::dump(fw::Json{{"filePath", p.string()}}));
    EXPECT_EQ(r.text, R"("")");
    EXPECT_TRUE(logs.has(fw::log::Level::Info, kNativeTarget,
                         "[native_audio_read_file] Read 0 bytes from " + p.string() + ", base64 length: 0"));
}

TEST(NativeAudio, ATakenNameStepsToALaterSecondAndKeepsTheEarlierFile) {
    AudioApp a;
    a.mic(48000, 1);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Every second from now - 1 to now + 3 is taken by a regular file, so it does not matter if
    // the clock ticks before the start.
    for (int64_t t = now - 1; t < now + 4; ++t)
        std::ofstream(a.temp / ("corvanta_recording_" + std::to_string(t) + ".wav")) << "earlier";
    // The link takes now + 4 and points at nothing. An existence check that follows links would
    // call this name free, and creating the file through it would make the target, so the name has
    // to count as taken.
    fs::create_symlink("/tmp/planted-target", a.temp / ("corvanta_recording_" + std::to_string(now + 4) + ".wav"));
    ASSERT_EQ(a.call("native_audio_start").text, "true");
    auto ev = fw::Json::parse(a.events_named("recording-started").at(0));
    auto ts = ev["timestamp"].get<int64_t>();
    // now + 5 is the first free second; a later one is accepted because the clock may have moved
    // on.
    EXPECT_GE(ts, now + 5);
    EXPECT_EQ(fs::path(ev["outputPath"].get<std::string>()).filename(),
              "corvanta_recording_" + std::to_string(ts) + ".wav");
    for (int64_t t = now - 1; t < now + 4; ++t)
        EXPECT_EQ(read_all(a.temp / ("corvanta_recording_" + std::to_string(t) + ".wav")).size(), 7u);
    // Still absent, so nothing was created through the link.
    EXPECT_FALSE(fs::exists("/tmp/planted-target"));
    ASSERT_TRUE(a.call("native_audio_stop").ok);
}

// The stream ends under the recording: the recorder stops by itself, says why and how long the
// file is, and a stop afterwards neither says it again nor loses the file.
TEST(NativeAudio, AStreamThatEndsStopsTheRecordingWithWhatWasKept) {
    AudioApp a;
    LogCapture logs;
    auto mic = a.mic(16000, 1);
    ASSERT_TRUE(a.call("native_audio_start").ok);
    // 46080 samples. Whole chunks leave no remainder to drop, so the file can be expected to hold
    // exactly the input.
    const auto input = sweep(45 * 1024);  // 2.88 s, whole chunks
    for (size_t at = 0; at < input.size(); at += 1024)
        ASSERT_TRUE(mic->last_stream()->feed(std::vector<float>(input.begin() + at, input.begin() + at + 1024)));
    std::this_thread::sleep_for(1100ms);  // the wall clock runs on past what the file holds
    mic->last_stream()->fail("The sound server stopped");
    // The stream's failure is handled apart from this thread. Once the event is there the file
    // must be complete, as it is read right after.
    ASSERT_TRUE(corvanta::testing::eventually([&] { return !a.events_named("recording-stopped").empty(); }));
    EXPECT_TRUE(logs.eventually_has(fw::log::Level::Error, kNativeTarget,
                                    "[NativeAudioRecorder] Stream error: The sound server stopped"));

    auto ev = fw::Json::parse(a.events_named("recording-stopped").at(0));
    EXPECT_EQ(ev["error"], "The sound server stopped");
    auto path = ev["filePath"].get<std::string>();
    auto wav = read_all(path);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.size() - 44, input.size() * 2);
    // The length comes from the bytes, not from the time that passed: 92160 bytes at 32000 a
    // second give 2880 ms.
    EXPECT_EQ(ev["durationMs"], (wav.size() - 44) * 1000 / 32000);

    auto status = fw::Json::parse(a.call("native_audio_status").text);
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["duration_ms"], 0);
    // The recorder is idle by now, so this stop hands back the path it remembers, sends no second
    // event and leaves the file's bytes as they are.
    auto stop = a.call("native_audio_stop");
    ASSERT_TRUE(stop.ok);
    EXPECT_EQ(unquote(stop.text), path);
    EXPECT_EQ(a.events_named("recording-stopped").size(), 1u);
    EXPECT_EQ(read_all(path), wav);

    // The next recording opens a new stream and ends as usual, its length the file's too.
    ASSERT_EQ(a.call("native_audio_start").text, "true");
    EXPECT_EQ(mic->streams().size(), 2u);
    ASSERT_TRUE(mic->last_stream()->feed(std::vector<float>(input.begin(), input.begin() + 16 * 1024)));
    std::this_thread::sleep_for(300ms);
    auto next = a.call("native_audio_stop");
    ASSERT_TRUE(next.ok);
    auto again = fw::Json::parse(a.events_named("recording-stopped").at(1));
    // The error key is there only when the stream ended by itself, so a listener can tell the two
    // endings apart.
    EXPECT_FALSE(again.contains("error"));
    // 16384 samples at 16 kHz are 1024 ms, although the test waits only 300 ms: again the file
    // decides.
    EXPECT_EQ(again["durationMs"], 16 * 1024 * 1000 / 16000);
}

TEST(NativeAudio, HotkeyPathSharesTheRecorder) {
    AudioApp a;
    a.mic(48000, 1);
    {
        // start_recording takes the recorder already locked by its caller. The block lets go of
        // the lock before the commands below use the same recorder.
        auto lock = a.recorder->recorder->lock();
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(cmd::start_recording(**lock, a.app->app()).ok());
    }
    EXPECT_TRUE(fw::Json::parse(a.call("native_audio_status").text)["recording"].get<bool>());
    auto stop = a.call("native_audio_stop");
    ASSERT_TRUE(stop.ok);
    auto lock = a.recorder->recorder->lock();
    // A direct call on the idle recorder gives the same path as the command, so both ways share
    // one state.
    auto again = cmd::stop_recording(**lock, a.app->app());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->string(), unquote(stop.text));
}

// ---- system audio ----


namespace {

// The real device layer, with no sound server and with one whose only capture source is a
// sink's monitor: every command says why in the same sentence, and nothing records the speakers.
TEST(RealDeviceLayer, EachCommandSaysWhySoundFails) {
    using F = audio::SoundFailure;
    audio_test::TempDir dir;
    // A socket path inside a fresh folder where no server listens, so connecting fails at once.
    const std::string dead = "unix:" + (dir.path / "no-server").string();
    // A null sink brings a monitor source with it. The server therefore does offer something to
    // capture, but that is the speakers' sound and must not be taken for a microphone.
    corvanta::testing::PulseServer speakers_only({"load-module module-null-sink sink_name=speaker"});
    ASSERT_TRUE(speakers_only.started());
    struct Case {
        std::string server;
        const char* command;
        F failure;
    };
    const Case cases[] = {
        {dead, "system_audio_start", F::NoServer},
        {dead, "capture_system_audio", F::NoServer},
        {dead, "native_audio_start", F::NoServer},
        {speakers_only.unix_address(), "native_audio_start", F::NoMicrophone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " on " + c.server);
        // The variable must be set before the app is used, since the real device layer finds its
        // server through it; it holds for one round of the loop.
        corvanta::testing::EnvOverride env("PULSE_SERVER", c.server.c_str());
        AudioApp a(std::nullopt, audio::default_host());
        auto r = a.call(c.command);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, audio::sound_failure(c.failure));
        // A missing server or microphone is noticed before a file is created.
        EXPECT_TRUE(a.wav_files().empty());
    }
    corvanta::testing::EnvOverride env("PULSE_SERVER", dead.c_str());
    // The feedback tones are no command here, so the service is created directly; it must give the
    // same sentence.
    auto tones = cmd::AudioFeedbackService::create(audio::default_host());
    ASSERT_FALSE(tones.ok());
    EXPECT_EQ(tones.error(), audio::sound_failure(F::NoServer));
}

// A real server that goes away, or takes the microphone away, under a recording: the recorder
// stops by itself within the time a person waits, says which it was, and the length it gives
// is the file's.
TEST(RealDeviceLayer, ARecordingEndsWithItsStream) {
    struct Case {
        const char* what;
        bool kill_server;  // else the microphone's module is unloaded
        const char* error;
    } cases[] = {
        {"server killed", true, "The sound server stopped"},
        {"microphone removed", false, "The sound device is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        corvanta::testing::PulseServer server({"load-module module-null-source source_name=mic rate=48000"});
        ASSERT_TRUE(server.started());
        corvanta::testing::EnvOverride env("PULSE_SERVER", server.unix_address().c_str());
        AudioApp a(std::nullopt, audio::default_host());
        ASSERT_EQ(a.call("native_audio_start").text, "true");
        // 0.7 s would be 22400 bytes of audio. The check below asks for just over 16000, half a
        // second, since the stream needs time to start and its last samples may not arrive.
        std::this_thread::sleep_for(700ms);
        // The time is taken before the cut, so the 2 s also cover the server's stopping or the
        // unloading of the module.
        const auto cut = std::chrono::steady_clock::now();
        if (c.kill_server) server.stop();
        else ASSERT_TRUE(server.pactl("unload-module module-null-source"));
        ASSERT_TRUE(corvanta::testing::eventually([&] { return !a.events_named("recording-stopped").empty(); }, 2000ms));
        EXPECT_LT(std::chrono::steady_clock::now() - cut, 2s);
        auto ev = fw::Json::parse(a.events_named("recording-stopped").at(0));
        EXPECT_EQ(ev["error"], c.error);
        auto wav = read_all(ev["filePath"].get<std::string>());
        ASSERT_GT(wav.size(), 44u + 16000);  // some of the 0.7 s before
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        // 16 samples of 2 bytes make 32 bytes a millisecond, so 19200 bytes would be 600 ms.
        EXPECT_EQ(ev["durationMs"], (wav.size() - 44) / 32);
        // No stop was called, so the recorder must have gone idle by itself.
        EXPECT_FALSE(fw::Json::parse(a.call("native_audio_status").text)["recording"].get<bool>());
    }
}

}  // namespace
