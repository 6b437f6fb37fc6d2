#pragma once
// A synchronous FFT resampler with a fixed input size per call (mono).
//
// With g = gcd(in, out) and k = ceil(max(chunk / sub_chunks, min_block) / (in / g)), one FFT
// block turns k*in/g input frames into k*out/g output frames. Each call consumes exactly `chunk` frames,
// keeps what does not fill a whole block for the next call, and produces
// output_frames_next() frames (known before the call), at most output_frames_max().
//   48000 -> 16000, chunk 1024, 2 sub-chunks: blocks 513 -> 171, at most 342 per call
//   44100 -> 16000: 882 -> 320, at most 640;   16000 -> 16000: 512 -> 512, at most 1024
// A block may be longer than a chunk (a call then produces a block or nothing). The filter has
// one tap per block input frame, so a short chunk at a low rate needs min_block for a narrow
// transition band: 8000 -> 16000 in 160-frame chunks is 19 dB down at 3.8 kHz, with min_block
// 512 flat there.
// Filtering is a Kaiser-windowed sinc applied in the frequency domain (overlap-add), so the
// output lags the input by about half a block (delay_frames()); flush() ends a stream and
// writes out what that lag and a partial block hold back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "framework/result.h"

namespace corvanta::audio {

class FftResampler {
public:
    // Errors for a rate of 0 or a chunk/sub-chunk of 0.
    static fw::Result<std::unique_ptr<FftResampler>> create(uint32_t in_rate, uint32_t out_rate, size_t chunk = 1024,
                                                            size_t sub_chunks = 2, size_t min_block = 0);
    ~FftResampler();
    FftResampler(const FftResampler&) = delete;
    FftResampler& operator=(const FftResampler&) = delete;

    size_t input_frames_next() const { return chunk_; }
    size_t output_frames_next() const { return (saved_ + chunk_) / block_in_ * block_out_; }
    size_t output_frames_max() const { return max_out_; }
    size_t block_input() const { return block_in_; }
    size_t block_output() const { return block_out_; }

    // Consumes input_frames_next() frames of `in` and writes output_frames_next() frames to the
    // front of `out`; returns that count. Errors (nothing consumed) when `in` is not exactly
    // one chunk or `out` is too short.
    fw::Result<size_t> process(std::span<const float> in, std::span<float> out);

    // Output frames by which output frame j lags input time j * in / out: the filter's delay.
    double delay_frames() const;
    // What flush() writes: the partial block padded with silence, then the filter's tail.
    size_t flush_frames() const { return (saved_ > 0 ? 2 : 1) * block_out_; }
    // Writes flush_frames() frames to the front of `out` and starts a new stream; returns that
    // count. Errors (nothing changed) when `out` is too short.
    fw::Result<size_t> flush(std::span<float> out);

private:
    void run_block(const float* in, float* out);
    struct Impl;
    FftResampler(size_t chunk, size_t block_in, size_t block_out, std::unique_ptr<Impl> impl);
    size_t chunk_, block_in_, block_out_, max_out_;
    size_t saved_ = 0;  // input frames waiting for the next block
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta::audio
