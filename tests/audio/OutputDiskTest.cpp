// The output device under SDL's disk driver, which writes what it plays to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio/vantAudioFormat.h"
#include "platform/audio/vantAudioOutput.h"

namespace {

struct Ramp {
  int64_t frame = 0;
};

// Delivers a ramp of frame numbers (1 upwards), at most 37 frames a call, so that
// the device has to call again and again to fill each buffer.
int ShortRamp(vantAudioOutput*, void* buffer, int length, void* user) {
  Ramp* ramp = static_cast<Ramp*>(user);
  int16_t* out = static_cast<int16_t*>(buffer);
  int frames = length / VANT_AUDIO_FRAME_BYTES;
  if (frames > 37) frames = 37;
  for (int i = 0; i < frames; ++i) {
    const int16_t value = static_cast<int16_t>(ramp->frame % 30000 + 1);
    out[2 * i] = out[2 * i + 1] = value;
    ++ramp->frame;
  }
  return frames * VANT_AUDIO_FRAME_BYTES;
}

}  // namespace

TEST(AudioOutputDisk, ShortCallbacksFillTheDeviceWithoutGaps) {
  const char* path = std::getenv("VANT_DISK_FILE");
  ASSERT_TRUE(path) << "run through CTest, which sets the disk driver's file";
  std::remove(path);
  Ramp ramp;
  {
    vantAudioOutput output;
    ASSERT_TRUE(output.Open(-1));
    ASSERT_TRUE(output.CreateStream(ShortRamp, &ramp));
    ASSERT_TRUE(output.Play(true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.GetPosition() < VANT_AUDIO_RATE * VANT_AUDIO_FRAME_BYTES / 4) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(output.StopStream());
  }  // closing the device closes its file

  FILE* in = std::fopen(path, "rb");
  ASSERT_TRUE(in) << path;
  std::vector<int16_t> written;
  int16_t pair[2];
  while (std::fread(pair, sizeof pair, 1, in) == 1) written.insert(written.end(), pair, pair + 2);
  std::fclose(in);

  size_t first = 0;
  while (first < written.size() && written[first] == 0) first += 2;
  ASSERT_LT(first, written.size());
  int64_t frame = 0;
  size_t i = first;
  for (; i < written.size() && written[i] != 0; i += 2, ++frame) {
    ASSERT_EQ(written[i], frame % 30000 + 1) << "frame " << frame;
    ASSERT_EQ(written[i + 1], written[i]);
  }
  EXPECT_EQ(frame, ramp.frame) << "every delivered frame was written, in order";
  for (; i < written.size(); ++i) ASSERT_EQ(written[i], 0) << "only silence after the stop";
}
