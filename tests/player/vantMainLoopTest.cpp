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

// Frame ranges of whole captures and of segments: a whole one ends with the
// frame at the length itself, a segment holds the frames of its own span, and
// segments laid end to end give the frames of the whole capture, none twice.
TEST(MainLoop, CaptureFrameRangesTileIntoTheWholeCapture) {
  struct Case {
    int start, duration;
    uint32_t length;
    int fps;
    int64_t first, end;
  };
  const Case cases[] = {
      {0, -1, 1200, 10, 0, 13},     // 0 .. 1200 ms, the length included
      {0, 500, 1200, 10, 0, 5},     // 0 .. 400 ms
      {0, 0, 1200, 10, 0, 0},       // nothing
      {250, -1, 1200, 10, 3, 13},   // 300 .. 1200 ms
      {1000, 1000, 0, 60, 60, 120},  // past the length with a duration
      {17, 16, 0, 60, 2, 2},         // 16 ms and 33 ms fall outside [17, 33)
      {2000, -1, 1200, 10, 20, 20},  // starts after the end
  };
  for (const Case& c : cases) {
    const vantCaptureRange r = vantCaptureFrames(c.start, c.duration, c.length, c.fps);
    EXPECT_EQ(r.first, c.first) << c.start << "+" << c.duration;
    EXPECT_EQ(r.end, c.end) << c.start << "+" << c.duration;
  }
  for (int fps : {24, 25, 30, 60, 7}) {
    const vantCaptureRange whole = vantCaptureFrames(0, -1, 36000, fps);
    int64_t next = 0;
    for (int start = 0; start <= 36000; start += 1001) {
      const vantCaptureRange part = vantCaptureFrames(start, 1001, 36000, fps);
      EXPECT_EQ(part.first, next) << fps << " fps at " << start;
      for (int64_t i = part.first; i < part.end; ++i) {
        EXPECT_GE(vantCaptureFrameTime(i, fps), static_cast<uint32_t>(start));
        EXPECT_LT(vantCaptureFrameTime(i, fps), static_cast<uint32_t>(start + 1001));
      }
      next = part.end;
    }
    EXPECT_GE(next, whole.end) << fps;
  }
}
