// Needs the private PulseAudio session (default sink "speaker", default source "vmic").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/audio/device.h"
#include "support/env_override.h"
#include "support/eventually.h"
#include "support/pulse_server.h"

namespace audio = corvanta::audio;
using namespace std::chrono_literals;
using corvanta::testing::EnvOverride;
using corvanta::testing::eventually;


// The address names a socket that does not exist. Both lookups must give null, and together take
// less than 20 seconds.
TEST(PulseHost, NoServerMeansNoDevicesAndNoHang) {
    EnvOverride env("PULSE_SERVER", "unix:/nonexistent/corvanta/pulse");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(audio::default_host()->default_input_device(), nullptr);
    EXPECT_EQ(audio::default_host()->default_output_device(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

TEST(PulseHost, DefaultDevicesAndTheirConfigs) {
    auto in = audio::default_host()->default_input_device();
    auto out = audio::default_host()->default_output_device();
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->kind(), audio::DeviceKind::Input);
    EXPECT_EQ(*in->name(), "VirtualMic");
    EXPECT_EQ(*out->name(), "Speaker");
    auto cfg = out->default_output_config();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->sample_rate, 48000u);
    EXPECT_EQ(cfg->channels, 2u);
    EXPECT_FALSE(out->default_input_config().ok());
    // Asking for configs of the wrong direction succeeds with an empty list, while the default
    // config is an error.
    EXPECT_TRUE(in->supported_output_configs()->empty());
    ASSERT_EQ(out->supported_output_configs()->size(), 1u);
    EXPECT_FALSE(in->build_output_stream({2, 48000}, [](float*, size_t) {}, nullptr).ok());
    // The channel count of 0 is what gets refused, as an output device can otherwise be recorded
    // through loopback.
    EXPECT_FALSE(out->build_input_stream({0, 48000}, [](const float*, size_t) {}, nullptr).ok());
}

// The microphone is the server's default source wherever it is listed; a monitor chosen as the
// default records the speakers, so the first real microphone stands in for it.
TEST(PulseHost, TheMicrophoneIsTheDefaultSourceWhereverItIsListed) {
    // The null sink brings its own monitor, out.monitor, and the two remapped sources act as real
    // microphones. Their descriptions are the names the devices report.
    corvanta::testing::PulseServer server({
        "load-module module-null-sink sink_name=out",
        "load-module module-remap-source source_name=first master=out.monitor source_properties=device.description=First",
        "load-module module-remap-source source_name=second master=out.monitor source_properties=device.description=Second",
    });
    ASSERT_TRUE(server.started());
    // The override is declared after the server, so it is undone before the server goes away.
    EnvOverride env("PULSE_SERVER", server.unix_address().c_str());
    const std::pair<const char*, const char*> cases[] = {{"second", "Second"}, {"first", "First"}, {"out.monitor", "First"}};
    for (auto [source, mic] : cases) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(server.pactl(std::string("set-default-source ") + source));
        auto in = audio::default_host()->default_input_device();
        ASSERT_TRUE(in);
        EXPECT_EQ(*in->name(), mic);
    }
}

// A 440 Hz tone is played and recorded back from the same output device, then the recording is
// dropped while the tone goes on, so a late callback would still have sound to deliver.
TEST(PulseStream, LoopbackHearsWhatThePlaybackStreamPlaysAndDropEndsCallbacks) {
    auto out = audio::default_host()->default_output_device();
    ASSERT_TRUE(out);
    // Kept between callbacks so the tone runs on without a jump, and declared before player
    // because the callback holds it by reference.
    double phase = 0;
    auto player = out->build_output_stream(
        {2, 48000},
        [&](float* x, size_t n) {
            // n counts samples, not frames: each step writes one left and right pair, and the
            // bound keeps i + 1 inside the buffer.
            for (size_t i = 0; i + 1 < n; i += 2) {
                x[i] = x[i + 1] = static_cast<float>(0.5 * std::sin(phase));
                phase += 2 * M_PI * 440 / 48000;
            }
        },
        nullptr);
    ASSERT_TRUE(player.ok()) << player.error();
    ASSERT_TRUE((*player)->play().ok());

    // The callback writes peak while the test thread reads it, hence the lock.
    std::mutex m;
    double peak = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> dropped{false}, late{false};
    auto rec = out->build_input_stream(
        {2, 48000},
        [&](const float* x, size_t n) {
            if (dropped) late = true;
            ++calls;
            std::lock_guard<std::mutex> l(m);
            for (size_t i = 0; i < n; ++i) peak = std::max(peak, double(std::fabs(x[i])));
        },
        nullptr);
    ASSERT_TRUE(rec.ok()) << rec.error();
    ASSERT_TRUE((*rec)->play().ok());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(m);
        // The tone peaks at 0.5, so 0.3 leaves room for some loss of level.
        return peak > 0.3;
    }));
    rec->reset();
    // Set only after reset() has returned, so a callback that sees it true ran too late. The count
    // is taken next and must not move for 100 ms.
    dropped = true;
    int after = calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, after);
    EXPECT_FALSE(late);
    player->reset();
}
