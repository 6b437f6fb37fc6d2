#include "platform/audio/wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "utils/os_error.h"

namespace corvanta::audio {
namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes all of [p, p+n) at `off`; false on any failure (a short tail may remain on disk).
bool pwrite_all(int fd, const uint8_t* p, size_t n, off_t off) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        off += w;
    }
    return true;
}

}  // namespace

int16_t to_pcm16(float x) {
    if (std::isnan(x)) return 0;
    float v = x * 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    return static_cast<int16_t>(v);
}

std::array<uint8_t, kWavHeaderBytes> wav_header(uint32_t data_bytes) {
    std::array<uint8_t, kWavHeaderBytes> h{};
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, data_bytes > kWavMaxDataBytes ? 0xFFFFFFFFu : data_bytes + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);  // integer PCM
    put16(p + 22, 1);  // mono
    put32(p + 24, kWavSampleRate);
    put32(p + 28, kWavSampleRate * 2);
    put16(p + 32, 2);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, data_bytes);
    return h;
}

fw::Result<std::vector<uint8_t>> wav_bytes(const int16_t* samples, size_t count) {
    if (static_cast<uint64_t>(count) * 2 > kWavMaxDataBytes)
        return fw::Error("Audio too long for a WAV file: " + std::to_string(count) + " samples");
    auto data = static_cast<uint32_t>(count * 2);
    auto h = wav_header(data);
    std::vector<uint8_t> out(h.begin(), h.end());
    out.resize(kWavHeaderBytes + data);
    for (size_t i = 0; i < count; ++i) put16(out.data() + kWavHeaderBytes + 2 * i, static_cast<uint16_t>(samples[i]));
    return out;
}

fw::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, std::error_code* ec) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        if (ec) *ec = std::error_code(e, std::generic_category());
        return fw::Error(os_error_text(e));
    }
    auto h = wav_header(0);
    if (!pwrite_all(fd, h.data(), h.size(), 0)) {
        int e = errno ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        if (ec) *ec = std::error_code(e, std::generic_category());
        return fw::Error(os_error_text(e));
    }
    if (ec) ec->clear();
    return std::unique_ptr<WavWriter>(new WavWriter(fd, path));
}

WavWriter::~WavWriter() { (void)finalize(); }

bool WavWriter::write_sample(int16_t s) {
    if (fd_ < 0 || failure_) return false;
    if (data_bytes_ + fill_ + 2 > kWavMaxDataBytes) {
        failure_ = "the WAV size limit was reached";
        return false;
    }
    if (fill_ + 2 > buf_.size() && !flush()) return false;
    put16(buf_.data() + fill_, static_cast<uint16_t>(s));
    fill_ += 2;
    return true;
}

// A failed flush drops the buffered samples from the count and ends the writing (a later,
// smaller flush could still fit and splice the audio); finalize() truncates to the counted size.
bool WavWriter::flush() {
    if (fill_ == 0) return true;
    bool ok = pwrite_all(fd_, buf_.data(), fill_, static_cast<off_t>(kWavHeaderBytes + data_bytes_));
    if (ok) data_bytes_ += fill_;
    else if (!failure_) failure_ = os_error_text(errno ? errno : EIO);
    fill_ = 0;
    if (ok) {
        // The sizes follow the samples on disk, for a program that never gets to finalize().
        // A failure here shows again, and is reported, when finalize() writes the header.
        auto h = wav_header(static_cast<uint32_t>(data_bytes_));
        (void)pwrite_all(fd_, h.data(), h.size(), 0);
        // About once a second the disk gets it too, so a power cut loses at most that second.
        if (++flushes_ % kFlushesPerSync == 0) (void)::fdatasync(fd_);
    }
    return ok;
}

fw::Result<void> WavWriter::finalize() {
    if (fd_ < 0) return fw::Ok();
    bool ok = flush();
    int e = ok ? 0 : (errno ? errno : EIO);
    auto h = wav_header(static_cast<uint32_t>(data_bytes_));
    if (!pwrite_all(fd_, h.data(), h.size(), 0) && ok) {
        ok = false;
        e = errno ? errno : EIO;
    }
    if (::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes_)) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    fd_ = -1;
    if (!ok) {
        if (!failure_) failure_ = os_error_text(e);
        return fw::Error(os_error_text(e));
    }
    return fw::Ok();
}

}  // namespace corvanta::audio
