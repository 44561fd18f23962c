// The segment plan of vant-capture-slurm: its segments, given to vant-player
// as --start and --duration, must select exactly the frames they stand for,
// and tile the whole capture, for any length, rate and split.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/vantMainLoop.h"
#include "tools/capture-slurm/vantSlurmPlan.h"

namespace {

// What the player captures for a segment's options.
vantCaptureRange PlayerRange(const vantSegment& s, uint32_t length, int fps) {
  // The options reach the player as int, so the milliseconds are narrowed here just as its command
  // line takes them. The largest length tested, 100003 ms, is far within that range.
  return vantCaptureFrames(static_cast<int>(s.startMs), static_cast<int>(s.durationMs), length, fps);
}

// Walks the segments with `next` as the frame where the following one must begin, so a gap, an
// overlap or a wrong order shows up at the segment that causes it. The final check against
// `frames` catches a plan that stops early or runs past the end.
void ExpectTiles(const std::vector<vantSegment>& segments, uint32_t length, int fps, int64_t frames) {
  ASSERT_FALSE(segments.empty());
  int64_t next = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const vantSegment& s = segments[i];
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(s.first, next);
    EXPECT_GT(s.end, s.first);
    // A negative duration means "to the end". The comparison works both ways: an earlier segment
    // must not be open-ended, and the last one must be.
    EXPECT_EQ(s.durationMs < 0, i + 1 == segments.size()) << "only the last runs to the end";
    const vantCaptureRange range = PlayerRange(s, length, fps);
    EXPECT_EQ(range.first, s.first);
    EXPECT_EQ(range.end, s.end);
    next = s.end;
  }
  EXPECT_EQ(next, frames);
}

TEST(SlurmPlan, SegmentsSelectExactlyTheirFrames) {
  const uint32_t lengths[] = {1, 16, 999, 1000, 5001, 37012, 100003};
  const int rates[] = {1, 7, 10, 24, 30, 60, 144, 999, 1000};
  for (uint32_t length : lengths) {
    for (int fps : rates) {
      // With a duration of -1 from 0 the range is the whole capture, so its end is the frame
      // count.
      const int64_t frames = vantCaptureFrames(0, -1, length, fps).end;
      for (int count : {1, 2, 4, 7, 1000}) {
        SCOPED_TRACE("length " + std::to_string(length) + " ms, " + std::to_string(fps) + " fps, " +
                     std::to_string(count) + " segments");
        const std::vector<vantSegment> segments = vantSplitIntoSegments(frames, fps, count);
        // Asking for 1000 segments of a shorter capture must give one segment per frame, since
        // ExpectTiles rejects empty segments.
        EXPECT_EQ(segments.size(), static_cast<size_t>(std::min<int64_t>(count, frames)));
        ExpectTiles(segments, length, fps, frames);
      }
      // A segment of 1 ms is shorter than a frame at most of these rates (at 24 fps a frame lasts
      // about 41.7 ms), yet must still hold at least one frame.
      for (int64_t ms : {1, 3, 1000, 60000}) {
        SCOPED_TRACE("length " + std::to_string(length) + " ms, " + std::to_string(fps) + " fps, segments of " +
                     std::to_string(ms) + " ms");
        ExpectTiles(vantSplitByLength(frames, fps, ms), length, fps, frames);
      }
    }
  }
}

TEST(SlurmPlan, NamesOfAnyKindComeBackAsWritten) {
  char dir[] = "/tmp/vant-slurm-plan-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/plan";
  vantCapturePlan plan;
  plan.demo = "/a b/it's \"$(rm -rf x)\"\\n;\nsecond line.zab";
  plan.out = "/out/`x` \\ \n.mkv";
  plan.player = "/usr/bin/vant-player";
  plan.fps = 24;
  plan.width = 640;
  plan.height = 360;
  plan.crf = 0;
  plan.keep = true;
  plan.frames = 100;
  plan.segments = vantSplitIntoSegments(100, 24, 3);
  std::string error;
  ASSERT_TRUE(vantWritePlan(path, plan, error)) << error;
  vantCapturePlan back;
  ASSERT_TRUE(vantReadPlan(path, back, error)) << error;
  EXPECT_EQ(back.demo, plan.demo);
  EXPECT_EQ(back.out, plan.out);
  EXPECT_EQ(vantSegmentFile(back, 2), "segment-0002.mkv");
  EXPECT_EQ(back.fps, 24);
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.crf, 0);
  EXPECT_TRUE(back.keep);
  ASSERT_EQ(back.segments.size(), 3u);
  EXPECT_EQ(back.segments[2].end, 100);

  // A plan whose segments leave a gap is refused, not captured with a hole.
  plan.segments[1].first += 1;
  // Writing accepts the gap; it is reading that checks the tiling and names it in the error.
  ASSERT_TRUE(vantWritePlan(path, plan, error)) << error;
  EXPECT_FALSE(vantReadPlan(path, back, error));
  EXPECT_NE(error.find("tile"), std::string::npos) << error;
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
