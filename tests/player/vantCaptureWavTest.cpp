// The capture's WAV writer: a canonical RIFF file while the sound fits its
// 32-bit sizes, RF64 (read back here by libsndfile, as editors read it) when it
// would not, and a failed write that says why.
#include "player/vantCaptureWav.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string TempPath() {
  char name[] = "/tmp/vant-wav-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  return name;
}

TEST(CaptureWav, RiffWhileItFitsAndRF64Beyond) {
  const std::vector<int16_t> samples = {1, -1, 2, -2, 3, -3, 32767, -32768};
  struct Case {
    int64_t expectedFrames;
    bool rf64;
    int headerBytes;
  } cases[] = {
      {4, false, 44},
      {static_cast<int64_t>(vantCaptureWav::kMostRiffBytes / 4), false, 44},
      {static_cast<int64_t>(vantCaptureWav::kMostRiffBytes / 4) + 1, true, 80},  // 6 h 45 min and a frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedFrames);
    const std::string path = TempPath();
    vantCaptureWav wav;
    std::string error;
    ASSERT_TRUE(wav.Open(open(path.c_str(), O_WRONLY | O_TRUNC), c.expectedFrames, error)) << error;
    EXPECT_EQ(wav.IsRF64(), c.rf64);
    ASSERT_TRUE(wav.Append(samples, error)) << error;
    ASSERT_TRUE(wav.Append(samples, error)) << error;
    ASSERT_TRUE(wav.Close(error)) << error;

    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, 8);
    std::vector<int16_t> back(16);
    EXPECT_EQ(sf_readf_short(file, back.data(), 8), 8);
    sf_close(file);
    std::vector<int16_t> twice = samples;
    twice.insert(twice.end(), samples.begin(), samples.end());
    EXPECT_EQ(back, twice);
    FILE* raw = std::fopen(path.c_str(), "rb");
    std::fseek(raw, 0, SEEK_END);
    EXPECT_EQ(std::ftell(raw), c.headerBytes + 32);
    std::fclose(raw);
    unlink(path.c_str());
  }
}

TEST(CaptureWav, AFailedWriteNamesItsReason) {
  // /dev/full takes every write and fails it with ENOSPC, as a full disk does.
  vantCaptureWav wav;
  std::string error;
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  bool ok = wav.Open(fd, 1 << 20, error);
  const std::vector<int16_t> second(2 * 44100, 7);
  for (int i = 0; ok && i < 4; ++i) ok = wav.Append(second, error);
  if (ok) ok = wav.Close(error);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "No space left on device");
}

}  // namespace
