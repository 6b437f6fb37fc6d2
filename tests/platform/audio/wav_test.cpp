/*
 * Checks the WAV code from the conversion of one float sample to the finished file on disk. The
 * image that wav_bytes builds in memory serves as the reference for WavWriter, whose file must
 * match it byte for byte once finalised and match its samples as far as they are flushed before
 * that. The remaining tests fix the header bytes and the way a new file is created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/audio/wav.h"
#include "support/audio_support.h"

namespace audio = corvanta::audio;
namespace fs = std::filesystem;
using audio_test::le32;
using audio_test::read_all;
using audio_test::TempDir;

TEST(Pcm16, ConversionTable) {
    // Values are scaled by 32767 and cut toward zero, so 0.5 gives 16383.5 and then 16383. Results
    // out of range are clamped: 2.0 stops at 32767 and -2.0 at -32768, while -1.0 stays at -32767.
    // NaN becomes silence.
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767},  {-1.0f, -32767},     {2.0f, 32767},        {-2.0f, -32768},
                 {0.5f, 16383},  {-0.5f, -16383},     {0.0f, 0},            {NAN, 0},
                 {INFINITY, 32767}, {-INFINITY, -32768}, {1.0f / 32767, 1}, {-0.99999f / 32767, 0}};
    for (auto c : cases) EXPECT_EQ(audio::to_pcm16(c.in), c.out) << c.in;
}

TEST(Wav, SizesMatchTheSamplesWritten) {
    TempDir dir;
    // 4096 samples are 8192 bytes, the most that may wait unwritten in the test below; 4097 goes
    // one sample past that.
    for (size_t s : {0u, 1u, 4096u, 4097u, 20000u}) {
        auto p = dir.path / ("f" + std::to_string(s) + ".wav");
        {
            auto w = audio::WavWriter::create(p);
            ASSERT_TRUE(w.ok()) << w.error();
            for (size_t i = 0; i < s; ++i) ASSERT_TRUE((*w)->write_sample(static_cast<int16_t>(i)));
            if (s % 2) {
                ASSERT_TRUE((*w)->finalize().ok());  // the others finalise on destruction
            }
        }
        auto b = read_all(p);
        // The header takes 44 bytes and each sample 2. The size at offset 4 leaves out the first 8
        // bytes: one sample gives a file of 46, with 38 at offset 4 and 2 at offset 40.
        ASSERT_EQ(b.size(), 44 + 2 * s);
        EXPECT_EQ(le32(b, 4), 36 + 2 * s);
        EXPECT_EQ(le32(b, 40), 2 * s);
        if (s > 3) {
            // Sample 3 has the value 3 and starts 6 bytes into the data, low byte first.
            EXPECT_EQ(b[44 + 6] | b[44 + 7] << 8, 3);
        }
    }
}

// What a killed program leaves: while the writer is open, the file on disk is a valid WAV of the
// samples flushed so far (at most one buffer behind); the finished file is the whole image.
TEST(Wav, AnUnfinishedFileIsAValidWavOfWhatReachedTheDisk) {
    TempDir dir;
    for (size_t s : {100u, 4096u, 4097u, 20000u}) {
        SCOPED_TRACE(s);
        std::vector<int16_t> samples(s);
        for (size_t i = 0; i < s; ++i) samples[i] = static_cast<int16_t>(i * 7 - 30000);
        auto p = dir.path / ("f" + std::to_string(s) + ".wav");
        auto w = audio::WavWriter::create(p);
        ASSERT_TRUE(w.ok()) << w.error();
        for (int16_t x : samples) ASSERT_TRUE((*w)->write_sample(x));
        // The writer is still open here, so this reads only what has been flushed.
        auto b = read_all(p);
        ASSERT_GE(b.size(), 44u);
        const size_t data = b.size() - 44;
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(le32(b, 40), data);
        EXPECT_GE(data + 8192, 2 * s);
        auto whole = audio::wav_bytes(samples.data(), s);
        ASSERT_TRUE(whole.ok());
        // Only the samples are compared, because the sizes in the two headers differ while some
        // samples are still buffered.
        EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), whole->begin() + 44));
        ASSERT_TRUE((*w)->finalize().ok());
        EXPECT_EQ(read_all(p), *whole);
    }
}

TEST(Wav, HeaderIsCanonical) {
    // The argument counts bytes of data, not samples: 10 appears unchanged at offset 40 and as 36
    // + 10 = 46 at offset 4.
    auto h = audio::wav_header(10);
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 46, 0,   0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                  ' ', 16,  0,   0,   0,  1,   0,    1, 0,   0x80, 0x3e, 0, 0,  0,   0x7d,
                                  0,   0,   2,   0,   16, 0,   'd',  'a', 't', 'a', 10,  0,   0,   0};
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), std::vector<uint8_t>(expected, expected + 44));
    const int16_t samples[] = {-1, 2};
    auto img = audio::wav_bytes(samples, 2);
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img->size(), 48u);
    EXPECT_EQ(le32(*img, 40), 4u);
    EXPECT_EQ((*img)[44], 0xff);
    EXPECT_EQ((*img)[46], 2);
}

TEST(Wav, CreationIsExclusiveOwnerOnlyAndNeverFollowsALink) {
    TempDir dir;
    auto p = dir.path / "a.wav";
    {
        std::ofstream(p) << "earlier recording";
    }
    std::error_code ec;
    auto w = audio::WavWriter::create(p, &ec);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(ec, std::errc::file_exists);
    // The 17 bytes of the earlier text are still there, so the refused creation did not truncate
    // the file.
    EXPECT_EQ(read_all(p).size(), 17u);

    auto target = dir.path / "victim";
    auto link = dir.path / "link.wav";
    // The link points at a name that does not exist, so an open that followed it would create the
    // target.
    fs::create_symlink(target, link);
    EXPECT_FALSE(audio::WavWriter::create(link, &ec).ok());
    EXPECT_FALSE(fs::exists(target));

    auto fresh = dir.path / "b.wav";
    ASSERT_TRUE(audio::WavWriter::create(fresh).ok());
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

