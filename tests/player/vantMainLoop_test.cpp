#include "app/vantMainLoop.h"

#include <gtest/gtest.h>

#include "engine/vantDemo.h"

namespace {

TEST(MainLoop, PrecacheSweepRunsFromTheLengthDownInSeconds) {
  EXPECT_EQ(vantPrecacheTimes(2500), (std::vector<int32_t>{2500, 1500, 500}));
  EXPECT_EQ(vantPrecacheTimes(3000), (std::vector<int32_t>{3000, 2000, 1000, 0}));
  EXPECT_EQ(vantPrecacheTimes(0), (std::vector<int32_t>{0}));
  EXPECT_TRUE(vantPrecacheTimes(0x80000000u).empty());  // beyond the signed range: none
}

TEST(MainLoop, FrameRateQuantisation) {
  struct Case {
    int32_t t;
    int limit;
    int32_t expected;
  } cases[] = {
      {100, 30, 99},   // step 33
      {33, 30, 33},    {32, 30, 0},  {1000, 0, 1000}, {1000, -1, 1000},
      {1234, 1000, 1234},  // step 1
      {1234, 2000, 1234},  // step 0: left alone
  };
  for (const Case& c : cases) EXPECT_EQ(vantQuantiseTime(c.t, c.limit), c.expected) << c.t << " @" << c.limit;
}

TEST(MainLoop, CaptureTimesAndAudioSpans) {
  EXPECT_EQ(vantCaptureFrameTime(0, 60), 0u);
  EXPECT_EQ(vantCaptureFrameTime(1, 60), 16u);
  EXPECT_EQ(vantCaptureFrameTime(2, 60), 33u);
  EXPECT_EQ(vantCaptureFrameTime(60, 60), 1000u);
  EXPECT_EQ(vantCaptureFrameTime(3, 30), 100u);
  // The audio spans of consecutive frames add up to exactly one second per fps frames.
  EXPECT_EQ(vantCaptureAudioFrames(60, 60), 44100);
  EXPECT_EQ(vantCaptureAudioFrames(1, 60), 735);
  EXPECT_EQ(vantCaptureAudioFrames(7, 24), 12862);  // floor(7 * 44100 / 24)
}

}  // namespace
