#include "player/vantCapturePipeline.h"
#include "player/vantCaptureProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// A writer slower than the renderer never makes the pool grow: every frame the
// writer sees is one of the pool's buffers, and one worker writes in order.
TEST(CapturePipeline, FramesComeFromTheBoundedPoolAndArriveInOrder) {
  std::set<const vantCaptureFrame*> seen;
  std::vector<int64_t> order;
  vantCapturePipeline pipeline(1, 3, [&](vantCaptureFrame& frame, std::string&) {
    seen.insert(&frame);
    order.push_back(frame.index);
    return true;
  });
  for (int64_t i = 0; i < 200; ++i) {
    std::unique_ptr<vantCaptureFrame> frame = pipeline.Acquire();
    ASSERT_TRUE(frame);
    frame->index = i;
    frame->rgba.assign(64, static_cast<uint8_t>(i));
    pipeline.Submit(std::move(frame));
  }
  ASSERT_TRUE(pipeline.Finish());
  EXPECT_EQ(pipeline.Written(), 200);
  EXPECT_LE(seen.size(), 3u);
  ASSERT_EQ(order.size(), 200u);
  for (int64_t i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// A failed write stops the capture: no frame after it is written, Acquire
// gives no more buffers, and Finish reports the writer's reason.
TEST(CapturePipeline, AFailedWriteStopsTheCaptureWithItsReason) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    vantCapturePipeline pipeline(workers, workers + 2, [](vantCaptureFrame& frame, std::string& error) {
      if (frame.index != 5) return true;
      error = "disk full";
      return false;
    });
    int64_t submitted = 0;
    for (; submitted < 1000; ++submitted) {
      std::unique_ptr<vantCaptureFrame> frame = pipeline.Acquire();
      if (!frame) break;
      frame->index = submitted;
      pipeline.Submit(std::move(frame));
    }
    EXPECT_LT(submitted, 1000);
    EXPECT_FALSE(pipeline.Finish());
    EXPECT_TRUE(pipeline.Failed());
    EXPECT_EQ(pipeline.Error(), "disk full");
    EXPECT_LT(pipeline.Written(), submitted);
    if (workers == 1) {
      EXPECT_EQ(pipeline.Written(), 5);
    }
  }
}

TEST(CaptureProgress, LinesCountFramesRateAndTimeLeft) {
  struct Case {
    int64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 13, 0.0, "frame 0/13  0%"},
      {120, 2220, 3.0, "frame 120/2220  5%  40.0 fps  0:53 left"},
      {1, 100000, 1.0, "frame 1/100000  0%  1.0 fps  27:46:39 left"},
      {13, 13, 2.0, "frame 13/13  100%  6.5 fps  0:02 in all"},
      {0, 0, 0.5, "frame 0/0  100%  0:01 in all"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantCaptureProgress::Line(c.done, c.total, c.seconds), c.line);
}

// On a pipe: a first and a last plain line (updates within seconds of the start
// print nothing). On a terminal: one line redrawn in place, ended at the end.
TEST(CaptureProgress, PlainLinesOnAPipeAndOneRedrawnLineOnATerminal) {
  for (bool terminal : {false, true}) {
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    vantCaptureProgress progress(file, terminal);
    progress.Begin(10);
    progress.Update(5);
    progress.End(10, true);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    if (terminal) {
      EXPECT_EQ(text.rfind("\r\x1b[2Kcapture [........................] frame 0/10  0%", 0), 0u) << text;
      EXPECT_NE(text.find("\r\x1b[2Kcapture [########################] frame 10/10  100%"), std::string::npos)
          << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    } else {
      EXPECT_EQ(text.rfind("capture: frame 0/10  0%\ncapture: frame 10/10  100%", 0), 0u) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
  }
}

}  // namespace
