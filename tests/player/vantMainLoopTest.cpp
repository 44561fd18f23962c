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

// Whole captures end before the demo's length; segments are clipped to it; the
// sound of a span is the length of the span to the sample. Laid end to end, any
// segments give exactly the frames and the samples of one whole capture, each
// frame's sound following on from the one before.
TEST(MainLoop, CaptureRangesTileIntoTheWholeCapture) {
  struct Case {
    int start, duration;
    uint32_t length;
    int fps;
    int64_t first, end, firstSample, endSample;
  };
  const Case cases[] = {
      {0, -1, 1200, 10, 0, 12, 0, 52920},                     // 0 .. 1100 ms, sound 1.2 s
      {0, 500, 1200, 10, 0, 5, 0, 22050},                     // 0 .. 400 ms
      {250, -1, 1200, 10, 3, 12, 11025, 52920},               // 300 .. 1100 ms
      {0, -1, 37000, 10, 0, 370, 0, 1631700},                 // no frame at the length itself
      {0, -1, 1001, 60, 0, 61, 0, 44144},                     // 1000 ms is frame 60; 44,144.1 samples
      {30000, 30000, 37000, 10, 300, 370, 1323000, 1631700},  // clipped to the end
      {0, 0x7FFFFFFF, 1200, 10, 0, 12, 0, 52920},             // a huge duration likewise
      {17, 16, 5000, 60, 2, 2, 749, 1455},                    // 16 and 33 ms lie outside [17, 33): sound, no frame
      {0, 0, 1200, 10, 0, 0, 0, 0},                           // nothing
      {1200, -1, 1200, 10, 0, 0, 0, 0},                       // starts at the end
      {0x7FFFFFFF, 1000, 1200, 10, 0, 0, 0, 0},               // and far past it
      {0, -1, 0, 60, 0, 0, 0, 0},                             // a demo of no length
  };
  for (const Case& c : cases) {
    const vantCaptureRange r = vantCaptureFrames(c.start, c.duration, c.length, c.fps);
    EXPECT_EQ(r.first, c.first) << c.start << "+" << c.duration;
    EXPECT_EQ(r.end, c.end) << c.start << "+" << c.duration;
    EXPECT_EQ(r.firstSample, c.firstSample) << c.start << "+" << c.duration;
    EXPECT_EQ(r.endSample, c.endSample) << c.start << "+" << c.duration;
  }
  for (uint32_t length : {36000u, 36017u, 1001u}) {
    for (int fps : {24, 25, 30, 60, 7, 1000}) {
      const vantCaptureRange whole = vantCaptureFrames(0, -1, length, fps);
      EXPECT_EQ(whole.end, (static_cast<int64_t>(length) * fps + 999) / 1000) << fps;
      EXPECT_EQ(whole.endSample, static_cast<int64_t>(length) * 441 / 10) << fps;
      for (int step : {1001, 7, 60000}) {
        int64_t nextFrame = 0, nextSample = 0;
        for (int start = 0; start < static_cast<int>(length); start += step) {
          const vantCaptureRange part = vantCaptureFrames(start, step, length, fps);
          ASSERT_EQ(part.first, nextFrame) << fps << " fps at " << start;
          ASSERT_EQ(part.firstSample, nextSample) << fps << " fps at " << start;
          int64_t sample = part.firstSample;
          for (int64_t i = part.first; i < part.end; ++i) {
            EXPECT_GE(vantCaptureFrameTime(i, fps), static_cast<uint32_t>(start));
            EXPECT_LT(vantCaptureFrameTime(i, fps), static_cast<uint32_t>(start + step));
            ASSERT_EQ(vantCaptureFrameSample(part, i, fps), sample);
            sample = vantCaptureFrameSample(part, i + 1, fps);
            ASSERT_GE(sample, vantCaptureFrameSample(part, i, fps));
          }
          if (part.end > part.first) {
            ASSERT_EQ(sample, part.endSample);
          }
          // Inside the whole capture each frame has the same sound, bar the first of a segment.
          for (int64_t i = part.first + 1; i < part.end; ++i) {
            ASSERT_EQ(vantCaptureFrameSample(part, i, fps), vantCaptureFrameSample(whole, i, fps));
          }
          nextFrame = part.end;
          nextSample = part.endSample;
        }
        EXPECT_EQ(nextFrame, whole.end) << fps << " fps in steps of " << step;
        EXPECT_EQ(nextSample, whole.endSample) << fps << " fps in steps of " << step;
      }
    }
  }
  EXPECT_EQ(vantCaptureClock(5000), "00:05.000");
  EXPECT_EQ(vantCaptureClock(3723004), "62:03.004");
}
