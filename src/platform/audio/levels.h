#pragma once
// The level and the mono mix of interleaved float samples, for every capture path.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace corvanta::audio {

// Root mean square of the samples added so far; 0 before the first.
class RmsMeter {
public:
    void add(float x) {
        sum_ += x * x;
        ++count_;
    }
    float value() const { return count_ ? std::sqrt(sum_ / static_cast<float>(count_)) : 0.0f; }

private:
    float sum_ = 0.0f;
    size_t count_ = 0;
};

inline float rms(const float* x, size_t n) {
    RmsMeter m;
    for (size_t i = 0; i < n; ++i) m.add(x[i]);
    return m.value();
}

// The mean of each whole frame of `channels` interleaved samples, handed to `sink` in order; a
// partial frame at the end is dropped. Answers the number of frames.
template <class Sink>
size_t mix_to_mono(const float* x, size_t n, uint16_t channels, Sink&& sink) {
    const size_t frames = n / channels;
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) sum += x[f * channels + c];
        sink(sum / static_cast<float>(channels));
    }
    return frames;
}

}  // namespace corvanta::audio
