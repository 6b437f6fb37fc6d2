// The scripted device layer the command tests run on.
#include <gtest/gtest.h>

#include "support/fake_audio.h"

namespace audio = corvanta::audio;

// feed() returns whether the samples were delivered. It is called three times, before play, while
// playing and after the drop, and only the middle call may reach the callback, so got holds 1, 2
// once.
TEST(FakeDevice, StreamsDeliverOnlyWhilePlayingAndNeverAfterTheDrop) {
    auto dev = std::make_shared<audio::FakeDevice>(audio::FakeDeviceSpec::output(48000, 2));
    std::vector<float> got;
    std::vector<std::string> errors;
    auto s = dev->build_input_stream(
        {2, 48000}, [&](const float* x, size_t n) { got.insert(got.end(), x, x + n); },
        [&](const std::string& e) { errors.push_back(e); });
    ASSERT_TRUE(s.ok());
    auto ctl = dev->last_stream();
    // An input stream opened on an output device counts as loopback.
    EXPECT_TRUE(ctl->loopback());
    EXPECT_FALSE(ctl->feed({1, 2}));
    ASSERT_TRUE((*s)->play().ok());
    EXPECT_TRUE(ctl->feed({1, 2}));
    // The control handle outlives the stream, so it can still try to feed it.
    s->reset();
    EXPECT_FALSE(ctl->feed({3, 4}));
    EXPECT_EQ(got, (std::vector<float>{1, 2}));
    EXPECT_EQ(dev->live_streams(), 0u);

    auto o = dev->build_output_stream({2, 48000}, [](float* x, size_t n) { std::fill(x, x + n, 0.5f); }, nullptr);
    ASSERT_TRUE(o.ok());
    ASSERT_TRUE((*o)->play().ok());
    auto buf = dev->last_stream()->pull(4);
    ASSERT_TRUE(buf);
    EXPECT_EQ(*buf, (std::vector<float>(4, 0.5f)));
    EXPECT_TRUE(dev->last_stream()->fail("gone"));
    // Once a stream has failed, pull() gives no buffer.
    EXPECT_FALSE(dev->last_stream()->pull(4));
}

// An input device refuses the output side: its default output config is an error, while the list
// of output configs is merely empty.
TEST(FakeDevice, KindsAndInjectedFailures) {
    audio::FakeDeviceSpec spec = audio::FakeDeviceSpec::input(44100, 1);
    spec.name.reset();
    spec.play_error = "busy";
    auto mic = std::make_shared<audio::FakeDevice>(spec);
    EXPECT_FALSE(mic->name().ok());
    EXPECT_FALSE(mic->default_output_config().ok());
    EXPECT_TRUE(mic->supported_output_configs()->empty());
    EXPECT_FALSE(mic->build_output_stream({1, 44100}, nullptr, nullptr).ok());
    auto s = mic->build_input_stream({1, 44100}, [](const float*, size_t) {}, nullptr);
    // The injected play error leaves building alone and appears only at play().
    ASSERT_TRUE(s.ok());
    auto played = (*s)->play();
    ASSERT_FALSE(played.ok());
    EXPECT_EQ(played.error(), "busy");
}
