#pragma once
// 16-bit PCM mono 16000 Hz WAV: the canonical 44-byte header, the float-to-16-bit conversion,
// and a file writer whose header sizes always match the samples it managed to write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "framework/result.h"

namespace corvanta::audio {

inline constexpr uint32_t kWavSampleRate = 16000;
inline constexpr size_t kWavHeaderBytes = 44;
// The largest data size the 32-bit RIFF chunk size can describe (36 + data fits in 32 bits).
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36;

// x * 32767 in single precision, clamped to [-32768, 32767], truncated toward zero; NaN -> 0.
// 1.0 -> 32767, -1.0 -> -32767, 2.0 -> 32767, -2.0 -> -32768, 0.5 -> 16383.
int16_t to_pcm16(float x);

// The header for `data_bytes` bytes of samples: chunk size 36 + data, data size as given.
std::array<uint8_t, kWavHeaderBytes> wav_header(uint32_t data_bytes);

// A whole WAV image in memory (header + little-endian samples). Error when the data would not
// fit the header's 32-bit sizes.
fw::Result<std::vector<uint8_t>> wav_bytes(const int16_t* samples, size_t count);

// Writes a WAV file through an 8192-byte buffer. The header is written on creation and again
// after every flush of the buffer (each quarter second of audio), so a file left by a killed
// program is a valid WAV of everything flushed; finalize() (or the destructor) writes the last
// sizes. Not thread-safe; guard it when shared.
class WavWriter {
public:
    // Creates `path` exclusively: fails if anything exists there (a link is never followed),
    // mode 0600. On failure `ec` (if given) receives the OS error, e.g. std::errc::file_exists.
    static fw::Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path,
                                                         std::error_code* ec = nullptr);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False when the sample could not be written (disk full, size limit); it is then not counted.
    // After the first failure the writer takes no more samples, so the file keeps a contiguous
    // prefix of what it was given.
    bool write_sample(int16_t s);
    // Why writing stopped, once it has.
    const std::optional<std::string>& failure() const { return failure_; }
    // Flushes, writes the sizes and closes. Idempotent; later writes fail.
    fw::Result<void> finalize();

    uint64_t data_bytes() const { return data_bytes_ + fill_; }
    const std::filesystem::path& path() const { return path_; }

private:
    WavWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    bool flush();

    int fd_ = -1;
    std::filesystem::path path_;
    uint64_t data_bytes_ = 0;  // bytes of samples on disk after the header
    size_t fill_ = 0;
    static constexpr unsigned kFlushesPerSync = 4;
    unsigned flushes_ = 0;
    std::optional<std::string> failure_;
    std::array<uint8_t, 8192> buf_{};
};

}  // namespace corvanta::audio
